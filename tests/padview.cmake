# Tests of padview.
mat_add_gtest(padview_image_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/padview_image_test.cpp
              ${CMAKE_CURRENT_SOURCE_DIR}/unit/padview_replay_clock_test.cpp
              ${CMAKE_CURRENT_SOURCE_DIR}/unit/padview_replay_cursor_test.cpp LIBS padview_core)
mat_add_gtest(padview_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/e2e/padview_pty_test.cpp
              LIBS padview_core)
add_dependencies(padview_e2e_test padview padstream)
# The chain through the other programs: the simulated mat and padstream.
mat_add_gtest(padview_chain_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/e2e/padview_chain_test.cpp)
add_dependencies(padview_chain_test padview padstream matsim)
# padview --summary's core on matsim rides.
mat_add_gtest(padview_ride_summary_test
              SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/padview_ride_summary_test.cpp
              LIBS padview_core matsim_core)
