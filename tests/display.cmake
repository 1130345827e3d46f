# SPDX-License-Identifier: MIT
# The real display: driver files, detection, and the layer shown under a real
# X server. Also the test support that runs X servers, which other parts'
# end-to-end tests link too:
#   test_xvfb            tests/support/xvfb.h, tests/support/weston.h (Wayland inside it),
#                        tests/support/sway.h (headless, read back with grim),
#                        tests/support/kwin.h (nested in an X server)
#   test_x11             tests/support/screen_capture.h (read the screen back)
#                        tests/support/x_window.h (keys, close, expose)
add_library(test_xvfb STATIC support/xvfb.cpp support/weston.cpp support/sway.cpp support/kwin.cpp)
target_link_libraries(test_xvfb PUBLIC test_process)

pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xtst)
add_library(test_x11 STATIC support/screen_capture.cpp support/x_window.cpp)
target_include_directories(test_x11 PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(test_x11 PRIVATE PkgConfig::X11)

# A Wayland compositor of the tests' own (tests/support/mini_compositor.h,
# fake_compositor.h), on libwayland-server.
pkg_check_modules(WAYLAND_SERVER REQUIRED IMPORTED_TARGET wayland-server)
set(mini_protocol_dir ${CMAKE_CURRENT_BINARY_DIR}/server_protocols)
wayland_protocol_code(mini_protocol_sources server-header ${mini_protocol_dir})
add_library(test_mini_compositor STATIC support/mini_compositor.cpp ${mini_protocol_sources})
target_include_directories(test_mini_compositor PUBLIC ${PROJECT_SOURCE_DIR})
target_include_directories(test_mini_compositor SYSTEM PRIVATE ${mini_protocol_dir})
find_package(Threads REQUIRED)
target_link_libraries(test_mini_compositor PUBLIC PkgConfig::WAYLAND_SERVER Threads::Threads)

add_executable(display_support_tests display_support_test.cpp)
target_link_libraries(display_support_tests PRIVATE test_xvfb test_x11 GTest::gtest_main)
gtest_discover_tests(display_support_tests)

# The layer's own test program, run on a real display by the tests below.
include(${CMAKE_CURRENT_LIST_DIR}/show.cmake)

# The pixel path on plain memory: every pixel size, scale and placement.
add_executable(display_paint_tests display_paint_test.cpp)
target_link_libraries(display_paint_tests PRIVATE display_paint figure_frames graphics
                      GTest::gtest_main)
gtest_discover_tests(display_paint_tests)

# The X11 picture as filled rectangles, on plain memory.
add_executable(display_x11_picture_tests display_x11_picture_test.cpp)
target_link_libraries(display_x11_picture_tests PRIVATE display_x11_picture display_steps figure_frames
                      graphics GTest::gtest_main)
gtest_discover_tests(display_x11_picture_tests)

# Keys through real keymaps: the "c" of Ctrl-C follows the layout.
add_executable(display_keys_tests display_keys_test.cpp)
target_link_libraries(display_keys_tests PRIVATE display_keys GTest::gtest_main)
gtest_discover_tests(display_keys_tests)

# The wait on a display server's socket: ready, the time up, signals, an end
# request.
add_executable(display_server_wait_tests display_server_wait_test.cpp)
target_link_libraries(display_server_wait_tests PRIVATE display_server_wait GTest::gtest_main)
gtest_discover_tests(display_server_wait_tests)

add_executable(driver_file_tests driver_file_test.cpp)
target_link_libraries(driver_file_tests PRIVATE graphics GTest::gtest_main)
target_compile_definitions(driver_file_tests PRIVATE VGA_DRIVER_FILE="${CMAKE_BINARY_DIR}/VGA.BGI")
gtest_discover_tests(driver_file_tests)

# End to end on a private X server: the layer program and the real program.
add_executable(display_screen_tests display_screen_test.cpp ${PROJECT_SOURCE_DIR}/bench/proxy/delay_proxy.cpp)
target_link_libraries(display_screen_tests PRIVATE display_steps figure_frames graphics test_xvfb test_x11
                      test_mini_compositor
                      GTest::gtest_main)
target_compile_definitions(display_screen_tests PRIVATE
  VGA_DRIVER_FILE="${CMAKE_BINARY_DIR}/VGA.BGI"
  DISPLAY_SHOW="$<TARGET_FILE:display_show>"
  MORPH_PROGRAM="$<TARGET_FILE:morph>")
add_dependencies(display_screen_tests display_show morph)
gtest_discover_tests(display_screen_tests)

# Graphics that cannot be started: the layer program's one line and status 1.
add_executable(display_failure_tests display_failure_test.cpp)
target_link_libraries(display_failure_tests PRIVATE test_xvfb PkgConfig::WAYLAND_SERVER
                      GTest::gtest_main)
target_compile_definitions(display_failure_tests PRIVATE
  VGA_DRIVER_FILE="${CMAKE_BINARY_DIR}/VGA.BGI"
  DISPLAY_SHOW="$<TARGET_FILE:display_show>")
add_dependencies(display_failure_tests display_show)
gtest_discover_tests(display_failure_tests)

# The console back end without a display card: mode choice, the reasons no
# card is found, the switch signals' pipe.
add_executable(display_console_tests display_console_test.cpp)
target_link_libraries(display_console_tests PRIVATE display_console test_process GTest::gtest_main)
gtest_discover_tests(display_console_tests)
