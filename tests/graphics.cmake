# SPDX-License-Identifier: MIT
# The slow reference the fast rasterizers are checked against.
add_library(reference_raster STATIC support/reference_raster.cpp)
target_link_libraries(reference_raster PUBLIC graphics)

# The layer alone: it links no display library, so a call from graphics/
# into display/ fails this link.
add_executable(graphics_tests raster_test.cpp raster_reference_test.cpp graph_test.cpp)
target_link_libraries(graphics_tests PRIVATE reference_raster graphics test_process GTest::gtest_main)
gtest_discover_tests(graphics_tests)

# The operations over a stand-in display that counts what it is told.
add_executable(graph_present_tests graph_present_test.cpp)
target_link_libraries(graph_present_tests PRIVATE graphics GTest::gtest_main)
target_compile_definitions(graph_present_tests PRIVATE VGA_DRIVER_DIR="${CMAKE_BINARY_DIR}")
gtest_discover_tests(graph_present_tests)
