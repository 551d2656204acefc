# Tests of padstream.
mat_add_gtest(padstream_parser_test
  SOURCES unit/padstream_parser_test.cpp
  LIBS padstream_core)
