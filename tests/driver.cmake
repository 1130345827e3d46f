# SPDX-License-Identifier: MIT
# The animation driver, each piece linked against stand-ins for what lies
# below it, and the program itself run as a child process.

add_executable(driver_wait_for_line_tests driver_wait_for_line_test.cpp)
target_link_libraries(driver_wait_for_line_tests PRIVATE driver_wait test_process GTest::gtest_main)
gtest_discover_tests(driver_wait_for_line_tests PROPERTIES TIMEOUT 60)

add_executable(driver_sequence_tests driver_sequence_test.cpp)
target_link_libraries(driver_sequence_tests PRIVATE driver_sequence figure recorder GTest::gtest_main)
gtest_discover_tests(driver_sequence_tests PROPERTIES TIMEOUT 60)

add_executable(driver_runtime_tests driver_runtime_test.cpp)
target_link_libraries(driver_runtime_tests PRIVATE driver_runtime test_process GTest::gtest_main)
gtest_discover_tests(driver_runtime_tests PROPERTIES TIMEOUT 60)

# The program itself, run as a child: without a display (program_tests), and
# under a private X server with the real display back end
# (program_display_tests).
foreach(suite program program_display)
  add_executable(${suite}_tests ${suite}_test.cpp)
  target_link_libraries(${suite}_tests PRIVATE test_xvfb test_x11 GTest::gtest_main)
  target_compile_definitions(${suite}_tests PRIVATE MORPH_EXECUTABLE="$<TARGET_FILE:morph>"
                                                    MORPH_EXECUTABLE_DIR="$<TARGET_FILE_DIR:morph>")
  add_dependencies(${suite}_tests morph)
  gtest_discover_tests(${suite}_tests PROPERTIES TIMEOUT 300)
endforeach()

# A display some milliseconds away: the benchmarks' delay proxy, and the
# program started, stepped and ended through it.
add_executable(delay_proxy_tests delay_proxy_test.cpp ${PROJECT_SOURCE_DIR}/bench/proxy/delay_proxy.cpp)
target_link_libraries(delay_proxy_tests PRIVATE test_xvfb test_x11 GTest::gtest_main)
target_compile_definitions(delay_proxy_tests PRIVATE MORPH_EXECUTABLE="$<TARGET_FILE:morph>"
                                                     MORPH_EXECUTABLE_DIR="$<TARGET_FILE_DIR:morph>")
add_dependencies(delay_proxy_tests morph)
gtest_discover_tests(delay_proxy_tests PROPERTIES TIMEOUT 300)
