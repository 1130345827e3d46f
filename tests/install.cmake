# SPDX-License-Identifier: MIT
# What gets installed: the tree `cmake --install` writes, the Debian package,
# and the manual pages.
add_executable(install_tests install_test.cpp)
target_link_libraries(install_tests PRIVATE figure_frames graphics test_xvfb test_x11
                      GTest::gtest_main)
target_compile_definitions(install_tests PRIVATE
  CMAKE_COMMAND="${CMAKE_COMMAND}"
  CPACK_COMMAND="${CMAKE_CPACK_COMMAND}"
  BUILD_DIR="${CMAKE_BINARY_DIR}"
  MORPH_VERSION="${PROJECT_VERSION}"
  MORPH_INSTALL_COMMANDDIR="${MORPH_INSTALL_COMMANDDIR}"
  VGA_DRIVER_SOURCE="${PROJECT_SOURCE_DIR}/data/VGA.BGI")
# Everything installed must be built first.
add_dependencies(install_tests morph morph_launcher morph-frames man_pages changelog icons)
gtest_discover_tests(install_tests PROPERTIES TIMEOUT 300)

add_executable(man_page_tests man_page_test.cpp)
target_link_libraries(man_page_tests PRIVATE test_process GTest::gtest_main)
target_compile_definitions(man_page_tests PRIVATE
  MAN_DIR="${PROJECT_SOURCE_DIR}/man"
  README_FILE="${PROJECT_SOURCE_DIR}/README.md"
  MORPH_VERSION="${PROJECT_VERSION}")
gtest_discover_tests(man_page_tests)

add_executable(dev_script_tests dev_script_test.cpp)
target_link_libraries(dev_script_tests PRIVATE test_process GTest::gtest_main)
target_compile_definitions(dev_script_tests PRIVATE DEV_SCRIPT="${PROJECT_SOURCE_DIR}/dev")
gtest_discover_tests(dev_script_tests)
