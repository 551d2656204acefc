# Tests of matsim.
mat_add_gtest(matsim_unit_test
              SOURCES unit/matsim_record_encoder_test.cpp unit/matsim_image_test.cpp
                      unit/matsim_stream_test.cpp
              LIBS matsim_core)
