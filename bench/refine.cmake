# Word-boundary accuracy of the precision aligner (--refine) on the fixtures of
# bench/refine/make_fixtures.sh, against preset 8, the paths of other runs and a reference DTW of
# its own; bench/refine/run_accuracy.sh drives it.
add_executable(refine_accuracy_score ${CMAKE_CURRENT_SOURCE_DIR}/refine_accuracy_score.cpp)
target_link_libraries(refine_accuracy_score PRIVATE ds_testcommon PkgConfig::FFTW3F ds_warnings)
target_include_directories(refine_accuracy_score PRIVATE ${CMAKE_SOURCE_DIR}/tests)
