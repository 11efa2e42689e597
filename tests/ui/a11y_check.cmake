# scripts/a11y-check: the window read and operated through AT-SPI, as a screen reader does
# (under Xvfb, with an accessibility bus, in a network namespace of its own where the storage
# emulator takes the address the build points at; see the script).
add_test(NAME a11y_check COMMAND ${PROJECT_SOURCE_DIR}/scripts/a11y-check $<TARGET_FILE:korvane-cloud-sync>)
set_tests_properties(a11y_check PROPERTIES
  ENVIRONMENT "KORVANE_EMULATOR=$<TARGET_FILE:korvane-storage-emulator>;KORVANE_FIXTURE=$<TARGET_FILE:korvane-fixture>"
  # Each of its waits has a deadline of its own; a window that fails every step still reports
  # within this.
  TIMEOUT 600)
