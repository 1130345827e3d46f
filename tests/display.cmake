# The real display: driver files, detection, and the layer shown under a real
# X server. Also the test support that runs programs and X servers, which
# other parts' end-to-end tests link too:
#   test_process         tests/support/process.h
#   test_xvfb            tests/support/xvfb.h
#   test_screen_capture  tests/support/screen_capture.h
add_library(test_process STATIC support/process.cpp)
target_include_directories(test_process PUBLIC ${PROJECT_SOURCE_DIR})
find_package(Threads REQUIRED)
target_link_libraries(test_process PUBLIC Threads::Threads)

add_library(test_xvfb STATIC support/xvfb.cpp)
target_link_libraries(test_xvfb PUBLIC test_process)

pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
add_library(test_screen_capture STATIC support/screen_capture.cpp)
target_include_directories(test_screen_capture PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(test_screen_capture PRIVATE PkgConfig::X11)

add_executable(display_support_tests display_support_test.cpp)
target_link_libraries(display_support_tests PRIVATE test_xvfb test_screen_capture GTest::gtest_main)
gtest_discover_tests(display_support_tests)

# The layer's own test program, run on a real display by the tests below.
add_library(display_steps STATIC display_steps.cpp)
target_include_directories(display_steps PUBLIC ${PROJECT_SOURCE_DIR})
add_executable(display_show display_show.cpp)
target_link_libraries(display_show PRIVATE display_steps graphics)
