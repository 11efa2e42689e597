# Shared set-up of the window tests: the QML module and the sources' path.
function(korvane_ui_test name)
  target_link_libraries(${name} PRIVATE korvane_ui korvane_uiplugin)
  target_compile_definitions(${name} PRIVATE KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()

# Window tests with a cloud (the storage emulator) and a generated inventory.
function(korvane_ui_cloud_test name)
  target_link_libraries(${name} PRIVATE korvane_fixtures)
endfunction()
