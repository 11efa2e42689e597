# Shared set-up of the window tests: the QML module and the sources' path. (They take turns
# at the configured cloud port through the lock that tests/CMakeLists.txt gives tests/ui.)
function(korvane_ui_test name)
  target_link_libraries(${name} PRIVATE korvane_ui korvane_uiplugin)
  target_compile_definitions(${name} PRIVATE KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()

# Tests that run the storage emulator on the build's configured port: one at a time.
function(korvane_ui_cloud_test name)
  if(NOT TARGET korvane-storage-emulator OR NOT TARGET korvane_fixtures)
    message(STATUS "${name}: no storage emulator or inventory fixtures in this tree; not built")
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    set_tests_properties(${name} PROPERTIES DISABLED TRUE)
    return()
  endif()
  target_link_libraries(${name} PRIVATE korvane_fixtures)
  target_compile_definitions(${name} PRIVATE
    KORVANE_EMULATOR_PATH="$<TARGET_FILE:korvane-storage-emulator>")
  add_dependencies(${name} korvane-storage-emulator)
endfunction()
