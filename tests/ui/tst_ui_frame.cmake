include(${CMAKE_CURRENT_LIST_DIR}/ui_test_setup.cmake)
korvane_ui_test(tst_ui_frame)
# The window's own program, started as a user starts it (signals test).
target_compile_definitions(tst_ui_frame PRIVATE KORVANE_WINDOW_BINARY="$<TARGET_FILE:korvane-cloud-sync>")
add_dependencies(tst_ui_frame korvane-cloud-sync)
