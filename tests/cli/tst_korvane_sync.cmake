target_link_libraries(tst_korvane_sync PRIVATE korvane_fixtures)
# The shipped program, and the same commands built to take a test's own cloud.
add_executable(korvane-sync-test-host ${CMAKE_CURRENT_LIST_DIR}/korvane_sync_test_host.cpp)
target_compile_options(korvane-sync-test-host PRIVATE ${KORVANE_WARNINGS})
target_link_libraries(korvane-sync-test-host PRIVATE korvane_cli)
target_compile_definitions(tst_korvane_sync PRIVATE
  KORVANE_SYNC_BINARY="$<TARGET_FILE:korvane-sync>"
  KORVANE_SYNC_TEST_HOST="$<TARGET_FILE:korvane-sync-test-host>")
add_dependencies(tst_korvane_sync korvane-sync korvane-sync-test-host)
