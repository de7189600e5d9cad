# The long-lived session of 200 capture-align-render cycles (memory and descriptor figures).
ds_add_bench(bench_session SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_session.cpp
             ${CMAKE_SOURCE_DIR}/tests/e2e/long_session.cpp ${CMAKE_SOURCE_DIR}/tests/common/test_support.cpp
             LIBS ds_cli)
target_include_directories(bench_session PRIVATE ${CMAKE_SOURCE_DIR}/tests)
