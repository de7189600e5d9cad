# Reading a minute of 24-bit audio through CAudioChannel against a plain fread + unpack loop.
ds_add_bench(bench_fileio SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_fileio.cpp LIBS ds_fileio)
