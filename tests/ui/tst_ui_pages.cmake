include(${CMAKE_CURRENT_LIST_DIR}/ui_test_setup.cmake)
korvane_ui_test(tst_ui_pages)
target_link_libraries(tst_ui_pages PRIVATE korvane_fixtures)
