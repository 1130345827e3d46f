# SPDX-License-Identifier: MIT
# The slow reference the fast rasterizers are checked against.
add_library(reference_raster STATIC support/reference_raster.cpp)
target_link_libraries(reference_raster PUBLIC graphics)

add_executable(graphics_tests raster_test.cpp raster_reference_test.cpp graph_test.cpp)
target_link_libraries(graphics_tests PRIVATE reference_raster display_none test_process GTest::gtest_main)
gtest_discover_tests(graphics_tests)
