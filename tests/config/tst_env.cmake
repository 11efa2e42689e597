get_property(_url_digest GLOBAL PROPERTY KORVANE_ENV_URL_SHA256)
get_property(_key_digest GLOBAL PROPERTY KORVANE_ENV_KEY_SHA256)
target_compile_definitions(tst_env PRIVATE
  KORVANE_TEST_URL_SHA256="${_url_digest}"
  KORVANE_TEST_KEY_SHA256="${_key_digest}"
  KORVANE_TEST_PROBE_HOST="${KORVANE_PROBE_HOST}"
  KORVANE_TEST_CLI="$<TARGET_FILE:korvane-sync>")
add_dependencies(tst_env korvane-sync)
