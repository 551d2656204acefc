# Tests of the operator console.
mat_add_gtest(console_core_test SOURCES unit/console_core_test.cpp LIBS padstream_core)
