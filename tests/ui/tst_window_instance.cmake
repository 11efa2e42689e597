# The window's own program, started twice as a user starts it.
target_compile_definitions(tst_window_instance PRIVATE KORVANE_WINDOW_BINARY="$<TARGET_FILE:korvane-cloud-sync>")
add_dependencies(tst_window_instance korvane-cloud-sync)
