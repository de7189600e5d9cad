# `dubsmith batch` on a reel of 24 lines against the lines one after the other, and a 40 MB list checked.
ds_add_bench(bench_batch SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_batch.cpp LIBS ds_testcommon)
target_include_directories(bench_batch PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(bench_batch PRIVATE DUBSMITH_BIN="$<TARGET_FILE:dubsmith>")
add_dependencies(bench_batch dubsmith)
