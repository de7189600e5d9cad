ds_add_bench(bench_analysis SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_analysis.cpp LIBS ds_analysis ds_fileio)
