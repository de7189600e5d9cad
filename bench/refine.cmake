# Word-boundary accuracy of the precision aligner (--refine) on the fixtures of
# bench/refine/make_fixtures.sh, against preset 8, the paths of other runs and a reference DTW of
# its own; bench/refine/run_accuracy.sh drives it.
add_executable(bench_refine_accuracy ${CMAKE_CURRENT_SOURCE_DIR}/bench_refine_accuracy.cpp)
target_link_libraries(bench_refine_accuracy PRIVATE ds_testcommon PkgConfig::FFTW3F ds_warnings)
target_include_directories(bench_refine_accuracy PRIVATE ${CMAKE_SOURCE_DIR}/tests)
