mat_add_gtest(vurk_test SOURCES unit/vurk_test.cpp LIBS vurk)
mat_add_gtest(floor_test SOURCES unit/floor_test.cpp LIBS mat_floor)
