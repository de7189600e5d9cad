# Redrawing the editor with two 60 s signals and the Aligned trace: a full redraw, and a scroll by
# one screen with the plot cache warm.
ds_add_bench(bench_gui SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_gui.cpp LIBS ds_bridge)
add_dependencies(bench_gui ds_images)
