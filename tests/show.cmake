# SPDX-License-Identifier: MIT
# The layer's own test program (display_show): each step of the test
# pictures, a line between steps. Built with the tests, or alone
# (MORPH_SHOW) for the console test's guests.
add_library(display_steps STATIC ${CMAKE_CURRENT_LIST_DIR}/display_steps.cpp)
target_include_directories(display_steps PUBLIC ${PROJECT_SOURCE_DIR})
add_executable(display_show ${CMAKE_CURRENT_LIST_DIR}/display_show.cpp)
target_link_libraries(display_show PRIVATE display_steps display_session)
