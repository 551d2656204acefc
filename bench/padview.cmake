# Benchmarks of padview: per-image work (Google Benchmark) and a memory/throughput driver that
# runs the real program over a long replay.
add_executable(padview_bench ${CMAKE_CURRENT_SOURCE_DIR}/padview_bench.cpp)
target_link_libraries(padview_bench PRIVATE padview_core benchmark::benchmark)

add_executable(padview_rss ${CMAKE_CURRENT_SOURCE_DIR}/padview_rss.cpp)
target_compile_definitions(padview_rss PRIVATE MAT_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
add_dependencies(padview_rss padview)
