# SPDX-License-Identifier: MIT
# The figure components: their recorded calls, their pictures on the
# in-memory screen, the golden frames and the frames command.
add_executable(figure_calls_tests figure_calls_test.cpp)
target_link_libraries(figure_calls_tests PRIVATE figure_frames recorder GTest::gtest_main)
gtest_discover_tests(figure_calls_tests)

add_executable(figure_picture_tests figure_picture_test.cpp)
target_link_libraries(figure_picture_tests PRIVATE figure_frames graphics GTest::gtest_main)
gtest_discover_tests(figure_picture_tests)

add_executable(figure_golden_tests figure_golden_test.cpp)
target_link_libraries(figure_golden_tests PRIVATE figure_frames graphics png_io GTest::gtest_main)
target_compile_definitions(figure_golden_tests PRIVATE FIGURE_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/golden")
gtest_discover_tests(figure_golden_tests WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

find_package(GIF REQUIRED)
add_executable(figure_frames_tool_tests figure_frames_tool_test.cpp)
target_link_libraries(figure_frames_tool_tests PRIVATE frame_icon graphics GIF::GIF test_process GTest::gtest_main)
add_dependencies(figure_frames_tool_tests morph-frames)
target_compile_definitions(figure_frames_tool_tests PRIVATE
  MORPH_FRAMES="$<TARGET_FILE:morph-frames>"
  MORPH_VERSION="${PROJECT_VERSION}"
  VGA_DRIVER_SOURCE="${PROJECT_SOURCE_DIR}/data/VGA.BGI"
  FIGURE_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/golden")
gtest_discover_tests(figure_frames_tool_tests WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

add_executable(figure_icon_tests figure_icon_test.cpp)
target_link_libraries(figure_icon_tests PRIVATE frame_icon graphics window_icon GTest::gtest_main)
gtest_discover_tests(figure_icon_tests)
