add_executable(graphics_tests raster_test.cpp graph_test.cpp)
target_link_libraries(graphics_tests PRIVATE display_none GTest::gtest_main)
gtest_discover_tests(graphics_tests)
