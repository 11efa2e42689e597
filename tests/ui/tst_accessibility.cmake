include(${CMAKE_CURRENT_LIST_DIR}/ui_test_setup.cmake)
korvane_ui_test(tst_accessibility)
korvane_ui_cloud_test(tst_accessibility)
