# Tests of the shared image library.
mat_add_gtest(imagelib_parser_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/imagelib_parser_test.cpp
              LIBS matimage)
# The contact threshold is checked against the simulated mat's noise, hence matsim_core.
mat_add_gtest(imagelib_metrics_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/imagelib_metrics_test.cpp
              LIBS matimage matsim_core)
mat_add_gtest(imagelib_calibration_test
              SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/imagelib_calibration_test.cpp LIBS matimage)
# The simulated mat's calibration against its rider model.
mat_add_gtest(matsim_calibration_test
              SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/e2e/matsim_calibration_test.cpp LIBS matsim_core)
add_dependencies(matsim_calibration_test matsim)
mat_add_gtest(imagelib_regions_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/imagelib_regions_test.cpp
              LIBS matimage)
mat_add_gtest(imagelib_load_check_test
              SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/imagelib_load_check_test.cpp LIBS matimage)
mat_add_gtest(imagelib_strides_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/imagelib_strides_test.cpp
              LIBS matimage)
mat_add_gtest(imagelib_unit_tare_test
              SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/imagelib_unit_tare_test.cpp LIBS matimage)
