# Whole `dubsmith align` runs: the program itself (wall time, peak memory) and the same steps in
# process, timed one by one (capture, analysis, alignment, editing).
ds_add_bench(bench_e2e SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_e2e.cpp LIBS ds_cli)
target_compile_definitions(bench_e2e PRIVATE DUBSMITH_BIN="$<TARGET_FILE:dubsmith>")
add_dependencies(bench_e2e dubsmith)
