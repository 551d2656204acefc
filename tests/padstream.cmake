# Tests of padstream.
mat_add_gtest(padstream_parser_test
  SOURCES unit/padstream_parser_test.cpp
  LIBS padstream_core)

mat_add_gtest(padstream_cli_test
  SOURCES e2e/padstream_cli_test.cpp)
add_dependencies(padstream_cli_test padstream)

mat_add_gtest(padstream_stream_test
  SOURCES e2e/padstream_stream_test.cpp)
add_dependencies(padstream_stream_test padstream)

mat_add_gtest(padstream_matsim_test
  SOURCES e2e/padstream_matsim_test.cpp
  TIMEOUT 300)
add_dependencies(padstream_matsim_test padstream matsim)

mat_add_gtest(padstream_line_test
  SOURCES unit/padstream_line_test.cpp
  LIBS padstream_shell)

mat_add_gtest(padstream_failcall_test
  SOURCES e2e/padstream_failcall_test.cpp)
mat_use_fail_calls(padstream_failcall_test)
add_dependencies(padstream_failcall_test padstream)

mat_add_gtest(padstream_board_test
  SOURCES e2e/padstream_board_test.cpp
  TIMEOUT 300)
add_dependencies(padstream_board_test padstream matsim)
