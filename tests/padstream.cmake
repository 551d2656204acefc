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

mat_add_gtest(padstream_input_test
  SOURCES unit/padstream_input_test.cpp
  LIBS padstream_core)

# A preloaded library that makes chosen system calls fail, for start-up failures the real system
# will not produce on demand. Built without sanitizers: it must load before any runtime.
add_library(mat_fail_calls MODULE support/fail_calls.c)
target_compile_options(mat_fail_calls PRIVATE -fno-sanitize=all)
target_link_options(mat_fail_calls PRIVATE -fno-sanitize=all)
target_link_libraries(mat_fail_calls PRIVATE dl)
mat_add_gtest(padstream_failcall_test
  SOURCES e2e/padstream_failcall_test.cpp)
target_compile_definitions(padstream_failcall_test PRIVATE
  MAT_FAIL_CALLS_LIB="$<TARGET_FILE:mat_fail_calls>" $<$<BOOL:${MAT_SANITIZE}>:MAT_SANITIZED>)
add_dependencies(padstream_failcall_test padstream mat_fail_calls)
