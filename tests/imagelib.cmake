# Tests of the shared image library.
mat_add_gtest(imagelib_parser_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/imagelib_parser_test.cpp
              LIBS matimage)
mat_add_gtest(imagelib_metrics_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/imagelib_metrics_test.cpp
              LIBS matimage)
