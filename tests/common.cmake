mat_add_gtest(vurk_test SOURCES unit/vurk_test.cpp LIBS vurk)
mat_add_gtest(floor_test SOURCES unit/floor_test.cpp LIBS mat_floor)
# The golden captures in tests/data/golden, replayed through matsim into padstream.
mat_add_gtest(golden_test SOURCES e2e/golden_test.cpp)
add_dependencies(golden_test matsim padstream)
mat_add_gtest(floor_child_test SOURCES unit/floor_child_test.cpp LIBS mat_floor)
mat_add_gtest(floor_text_test SOURCES unit/floor_text_test.cpp LIBS mat_floor)
