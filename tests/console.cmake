# Tests of the operator console.
mat_add_gtest(console_core_test SOURCES unit/console_core_test.cpp LIBS padstream_core)
mat_add_gtest(console_send_test SOURCES unit/console_send_test.cpp LIBS padstream_core)
