#include <gtest/gtest.h>
#include "graphics/raster.h"
TEST(Placeholder2, Builds) {}
