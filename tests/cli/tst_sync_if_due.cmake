# `korvane-sync sync --if-due`, run through the test host against the test's own emulator.
target_link_libraries(tst_sync_if_due PRIVATE korvane_fixtures)
target_compile_definitions(tst_sync_if_due PRIVATE
  KORVANE_SYNC_TEST_HOST="$<TARGET_FILE:korvane-sync-test-host>")
add_dependencies(tst_sync_if_due korvane-sync-test-host)
