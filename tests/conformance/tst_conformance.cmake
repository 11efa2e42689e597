# Against the emulator as tst_conformance; against the real Storage server that scripts/test
# starts as tst_conformance_real_server, reported as not run where there is none. The suites
# that use the real server take turns: one of them changes the project's policies.
target_link_libraries(tst_conformance PRIVATE korvane_conformance korvane_fixtures)
target_compile_definitions(tst_conformance PRIVATE
  KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  KORVANE_SYNC_TEST_HOST="$<TARGET_FILE:korvane-sync-test-host>"
  KORVANE_CONFORMANCE_TOOL="$<TARGET_FILE:korvane-conformance>")
add_dependencies(tst_conformance korvane-sync-test-host korvane-conformance)
set_tests_properties(tst_conformance PROPERTIES TIMEOUT 1200)
add_test(NAME tst_conformance_real_server COMMAND tst_conformance)
set_tests_properties(tst_conformance_real_server PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1;KORVANE_CONFORMANCE_SERVER=real"
  SKIP_RETURN_CODE 77
  RESOURCE_LOCK korvane_storage_server
  TIMEOUT 1200)
