# Beam-search alignment of speech-like pairs through the real filter bank (preset 8), and the
# automatic waypoints of the same pairs from their audio.
ds_add_bench(bench_align
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_align.cpp ${CMAKE_SOURCE_DIR}/tests/align/speech_fixture.cpp
  LIBS ds_align ds_analysis ds_fileio ds_lists ds_lists ds_core ds_utils ds_platform ds_testcommon)
target_include_directories(bench_align PRIVATE ${CMAKE_SOURCE_DIR}/tests)
