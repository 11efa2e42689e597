# The setup script lives in docs/; it is tried on the real Storage server that scripts/test
# starts, and reported as not run where there is none. The suites that use that server take
# turns: this one changes the project's policies.
target_compile_definitions(tst_cloud_setup_sql PRIVATE KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(tst_cloud_setup_sql PRIVATE korvane_conformance)
set_tests_properties(tst_cloud_setup_sql PROPERTIES
  SKIP_RETURN_CODE 77
  RESOURCE_LOCK korvane_storage_server
  TIMEOUT 900)
