include(${CMAKE_CURRENT_LIST_DIR}/ui_test_setup.cmake)
korvane_ui_test(tst_window_diagnostics)
