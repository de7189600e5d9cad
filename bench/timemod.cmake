# The editing methods: rendering a minute of audio along a stretch/squeeze path with the
# time-domain and the harmonic method, timed against SoundTouch (soundstretch) and Rubber Band
# (rubberband, default and finer engine) on the same input.
ds_add_bench(bench_timemod SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_timemod.cpp
             ${CMAKE_SOURCE_DIR}/tests/timemod/time_mod_fixtures.cpp
             LIBS ds_timemod ds_fileio ds_lists ds_testcommon)
target_include_directories(bench_timemod PRIVATE ${CMAKE_SOURCE_DIR}/tests)
