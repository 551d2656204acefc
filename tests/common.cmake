mat_add_gtest(vurk_test SOURCES unit/vurk_test.cpp LIBS vurk)
