# Benchmarks of padstream: the parser core from memory (Google Benchmark), and an end-to-end
# driver that runs padstream and two minimal readers over a pty fed by matsim --fast.
add_executable(padstream_parser_bench ${CMAKE_CURRENT_SOURCE_DIR}/padstream_parser_bench.cpp)
target_link_libraries(padstream_parser_bench PRIVATE padstream_core matsim_core
                      benchmark::benchmark)

add_executable(padstream_floor_reader ${CMAKE_CURRENT_SOURCE_DIR}/padstream_floor_reader.cpp)
add_executable(padstream_e2e ${CMAKE_CURRENT_SOURCE_DIR}/padstream_e2e.cpp)
add_dependencies(padstream_e2e padstream padstream_floor_reader matsim)
