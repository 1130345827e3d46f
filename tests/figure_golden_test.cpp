// SPDX-License-Identifier: MIT
// The seven frames on a 640 x 480 in-memory screen against checked-in golden
// images, pixel for pixel.
//
// To regenerate them after an intended change of the figure or of the
// rasterizers: build morph-frames, run `morph-frames DIR`, look at
// DIR/frames.png (and the single frames) by eye, then copy DIR/frame-1.png ..
// DIR/frame-7.png into tests/golden/. A failing run leaves its own rendering
// beside the test executable as frame-K.actual.png, for comparing.
#include <gtest/gtest.h>

#include <string>

#include "graphics/graph.h"
#include "graphics/testing.h"
#include "figure/frames.h"
#include "tools/png_io.h"

namespace {

IndexedImage FrameImage(int k) {
    InitGraphInMemory(640, 480);
    RenderFrame(k);
    IndexedImage image = ImageOf(ViewScreen());
    CloseGraph();
    return image;
}

class GoldenFrame : public testing::TestWithParam<int> {};

TEST_P(GoldenFrame, MatchesPixelForPixel) {
    const int k = GetParam();
    const std::string golden_path =
        std::string(FIGURE_GOLDEN_DIR) + "/frame-" + std::to_string(k) + ".png";
    IndexedImage golden;
    Palette palette{};
    std::string error;
    ASSERT_TRUE(ReadPng(golden_path, golden, error, &palette)) << error;
    const IndexedImage actual = FrameImage(k);
    ASSERT_EQ(golden.width, actual.width);
    ASSERT_EQ(golden.height, actual.height);

    int differing = 0;
    for (int y = 0; y < actual.height; ++y) {
        for (int x = 0; x < actual.width; ++x) {
            if (actual.at(x, y) == golden.at(x, y)) continue;
            if (++differing <= 10) {
                ADD_FAILURE() << "(" << x << ", " << y << "): drawn " << int{actual.at(x, y)}
                              << ", golden " << int{golden.at(x, y)};
            }
        }
    }
    if (differing > 0) {
        const std::string keep = "frame-" + std::to_string(k) + ".actual.png";
        WritePng(keep, actual, palette, error);
        FAIL() << differing << " pixels differ from " << golden_path << "; this rendering is in "
               << keep;
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, GoldenFrame, testing::Range(1, 8),
                         [](const testing::TestParamInfo<int>& param_info) {
                             return "Frame" + std::to_string(param_info.param);
                         });

}  // namespace
