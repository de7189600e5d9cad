# Whole `dubsmith align` runs: the program itself (wall time, peak memory) and the same steps in
# process, timed one by one (capture, analysis, alignment, editing).
ds_add_bench(bench_e2e SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_e2e.cpp LIBS ds_cli)
target_compile_definitions(bench_e2e PRIVATE DUBSMITH_BIN="$<TARGET_FILE:dubsmith>")
add_dependencies(bench_e2e dubsmith)
# The read-and-write floor a whole run is compared with (a plain program, not a benchmark).
add_executable(floor_copy ${CMAKE_CURRENT_SOURCE_DIR}/floor_copy.cpp)
target_link_libraries(floor_copy PRIVATE ds_warnings)
target_compile_definitions(bench_e2e PRIVATE FLOOR_BIN="$<TARGET_FILE:floor_copy>")
add_dependencies(bench_e2e floor_copy)
