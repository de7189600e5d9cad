# The capture step of the process object: analysis and mono 24-bit copy of a 60 s capture.
ds_add_bench(bench_host SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_host.cpp LIBS ds_bridge ds_testcommon)
target_include_directories(bench_host PRIVATE ${CMAKE_SOURCE_DIR}/tests)
