# Whole `dubsmith align` runs: the program itself (wall time, peak memory) and the same steps in
# process, timed one by one (capture, analysis, alignment, editing).
if(TARGET dubsmith AND TARGET ds_host)
  file(GLOB DS_BENCH_E2E_CLI ${CMAKE_SOURCE_DIR}/apps/dubsmith/align_*.cpp)
  ds_add_bench(bench_e2e SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_e2e.cpp ${DS_BENCH_E2E_CLI}
               LIBS ds_host ds_fileio ds_errors ds_utils ds_platform ds_progress)
  target_include_directories(bench_e2e PRIVATE ${CMAKE_SOURCE_DIR}/apps/dubsmith)
  target_compile_definitions(bench_e2e PRIVATE DUBSMITH_BIN="$<TARGET_FILE:dubsmith>")
  add_dependencies(bench_e2e dubsmith)
endif()
