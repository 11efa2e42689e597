target_link_libraries(tst_korvane_sync PRIVATE korvane_fixtures)
target_compile_definitions(tst_korvane_sync PRIVATE KORVANE_SYNC_BINARY="$<TARGET_FILE:korvane-sync>")
add_dependencies(tst_korvane_sync korvane-sync)
