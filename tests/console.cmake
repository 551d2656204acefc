# Tests of the operator console.
mat_add_gtest(console_core_test SOURCES unit/console_core_test.cpp LIBS padstream_core)
mat_add_gtest(console_send_test SOURCES unit/console_send_test.cpp LIBS padstream_shell)
mat_add_gtest(padstream_console_session_test SOURCES e2e/padstream_console_session_test.cpp
              TIMEOUT 180)
add_dependencies(padstream_console_session_test padstream)
if(TARGET matsim)
  add_dependencies(padstream_console_session_test matsim)
endif()
mat_add_gtest(console_interact_test SOURCES unit/console_interact_test.cpp LIBS padstream_shell)
