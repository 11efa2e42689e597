include(${CMAKE_CURRENT_LIST_DIR}/ui_test_setup.cmake)
korvane_ui_test(tst_alerts)
korvane_ui_cloud_test(tst_alerts)
# Its own QApplication and the tray's widgets.
target_link_libraries(tst_alerts PRIVATE Qt6::Widgets)
