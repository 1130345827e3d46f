# The animation driver, each piece linked against stand-ins for what lies
# below it, and the program itself run as a child process.

add_executable(driver_wait_for_line_tests driver_wait_for_line_test.cpp)
target_link_libraries(driver_wait_for_line_tests PRIVATE driver_wait GTest::gtest_main)
gtest_discover_tests(driver_wait_for_line_tests PROPERTIES TIMEOUT 60)

add_executable(driver_sequence_tests driver_sequence_test.cpp)
target_link_libraries(driver_sequence_tests PRIVATE driver_sequence figure recorder GTest::gtest_main)
gtest_discover_tests(driver_sequence_tests PROPERTIES TIMEOUT 60)

add_executable(driver_runtime_tests driver_runtime_test.cpp)
target_link_libraries(driver_runtime_tests PRIVATE driver_runtime GTest::gtest_main)
gtest_discover_tests(driver_runtime_tests PROPERTIES TIMEOUT 60)

# The program itself. The runs under a private X server need the real display
# back end.
add_executable(program_tests program_test.cpp)
target_link_libraries(program_tests PRIVATE test_process GTest::gtest_main)
target_compile_definitions(program_tests PRIVATE MORPH_EXECUTABLE="$<TARGET_FILE:morph>"
                                                 MORPH_EXECUTABLE_DIR="$<TARGET_FILE_DIR:morph>")
add_dependencies(program_tests morph)
gtest_discover_tests(program_tests PROPERTIES TIMEOUT 300)

add_executable(program_display_tests program_display_test.cpp)
target_link_libraries(program_display_tests PRIVATE test_xvfb test_x11 GTest::gtest_main)
target_compile_definitions(program_display_tests PRIVATE MORPH_EXECUTABLE="$<TARGET_FILE:morph>"
                                                         MORPH_EXECUTABLE_DIR="$<TARGET_FILE_DIR:morph>")
add_dependencies(program_display_tests morph)
gtest_discover_tests(program_display_tests PROPERTIES TIMEOUT 300)
