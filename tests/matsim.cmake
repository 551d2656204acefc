# Tests of matsim.
mat_add_gtest(matsim_unit_test
              SOURCES unit/matsim_record_encoder_test.cpp unit/matsim_image_test.cpp
                      unit/matsim_stream_test.cpp unit/matsim_pacing_options_test.cpp
                      unit/matsim_ride_test.cpp
              LIBS matsim_core)
mat_add_gtest(matsim_line_test SOURCES e2e/matsim_line_test.cpp LIBS matimage TIMEOUT 60)
add_dependencies(matsim_line_test matsim)
