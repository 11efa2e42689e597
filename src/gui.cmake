# The desktop program: one QML module (URI Korvane) over the core.
# QML files: the root and main window here, pages/ and widgets/, and the QML singletons of utils/.
# C++ glue that QML needs (singleton wrappers, page controllers) lives in ui/.
file(GLOB KORVANE_QML_FILES CONFIGURE_DEPENDS
  RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
  ${CMAKE_CURRENT_SOURCE_DIR}/*.qml
  ${CMAKE_CURRENT_SOURCE_DIR}/pages/*.qml
  ${CMAKE_CURRENT_SOURCE_DIR}/widgets/*.qml
  ${CMAKE_CURRENT_SOURCE_DIR}/utils/*.qml)
file(GLOB KORVANE_UI_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.h)

# QML singletons are the files whose name is listed here.
set(KORVANE_QML_SINGLETONS utils/DesktopTheme.qml utils/Glyphs.qml utils/SnackbarHelper.qml)
foreach(file IN LISTS KORVANE_QML_SINGLETONS)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    set_source_files_properties(${file} PROPERTIES QT_QML_SINGLETON_TYPE TRUE)
  endif()
endforeach()


# Icons: one table, code point of the Windows icon font the pages name (by meaning, in
# utils/Glyphs.qml) -> Fluent System Icon.
# The SVGs come from the npm package @fluentui/svg-icons (scripts/install-deps) and are copied
# into the resources at build time as icons/<code point>.svg; FluentIcon.qml looks them up there.
set(KORVANE_ICONS
  E80F home_20_regular
  E895 arrow_sync_20_regular
  E713 settings_20_regular
  EA37 list_20_regular
  E946 info_20_regular
  E897 question_circle_20_regular
  EFC7 database_20_regular
  E753 cloud_20_regular
  E73E checkmark_20_regular
  E711 dismiss_20_regular
  E894 dismiss_20_regular
  E7BA warning_20_regular
  EA18 shield_20_regular
  E72E lock_closed_20_regular
  E7A7 arrow_undo_20_regular
  E9C2 weather_moon_20_regular
  E9BD weather_sunny_20_regular
  ED86 table_20_regular
  E917 play_circle_20_regular
  E783 error_circle_20_regular
  E72C arrow_clockwise_20_regular
  E73A checkbox_checked_20_regular
  E717 phone_20_regular
  E9D2 data_area_20_regular
  E930 checkmark_circle_20_regular
  EC61 checkmark_circle_20_filled
  EA39 dismiss_circle_20_filled
  F167 info_20_filled
  E70D chevron_down_20_regular
  E8C8 copy_20_regular
  E70F edit_20_regular
  ED14 qr_code_20_regular
  E896 arrow_download_20_regular)

set(KORVANE_FLUENT_ICONS_DIR ${PROJECT_SOURCE_DIR}/node_modules/@fluentui/svg-icons/icons)
if(NOT EXISTS ${KORVANE_FLUENT_ICONS_DIR})
  message(FATAL_ERROR "Fluent System Icons not found in ${KORVANE_FLUENT_ICONS_DIR}: run scripts/install-deps")
endif()
set(KORVANE_ICON_FILES)
list(LENGTH KORVANE_ICONS icon_entries)
math(EXPR icon_last "${icon_entries} - 1")
foreach(i RANGE 0 ${icon_last} 2)
  math(EXPR j "${i} + 1")
  list(GET KORVANE_ICONS ${i} codepoint)
  list(GET KORVANE_ICONS ${j} fluent_name)
  string(TOLOWER ${codepoint} codepoint)
  set(source ${KORVANE_FLUENT_ICONS_DIR}/${fluent_name}.svg)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "Icon ${fluent_name} (U+${codepoint}) is not in @fluentui/svg-icons")
  endif()
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/icons/${codepoint}.svg)
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    DEPENDS ${source}
    COMMENT "Icon U+${codepoint}: ${fluent_name}"
    VERBATIM)
  list(APPEND KORVANE_ICON_FILES ${copy})
endforeach()

# The QML module is a static library so the program, the tests and the page renderer share it.
qt_add_library(korvane_ui STATIC)
qt_add_qml_module(korvane_ui
  URI Korvane
  VERSION 1.0
  OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/Korvane
  RESOURCE_PREFIX /qt/qml
  QML_FILES ${KORVANE_QML_FILES}
  SOURCES ${KORVANE_UI_SOURCES}
  RESOURCES assets/icons/app-icon.png assets/icons/app-icon@2x.png assets/icons/app-icon.svg)
qt_add_resources(korvane_ui korvane_icons
  PREFIX /qt/qml/Korvane/icons
  BASE ${CMAKE_CURRENT_BINARY_DIR}/icons
  FILES ${KORVANE_ICON_FILES})
# Qt's own French texts for the controls and the fallback file dialog, carried in the
# resources so that the window does not depend on the system having them.
set(KORVANE_QT_TRANSLATIONS_DIR "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS}")
if(EXISTS "${KORVANE_QT_TRANSLATIONS_DIR}/qtbase_fr.qm")
  qt_add_resources(korvane_ui korvane_qt_translations
    PREFIX /i18n
    BASE ${KORVANE_QT_TRANSLATIONS_DIR}
    FILES ${KORVANE_QT_TRANSLATIONS_DIR}/qtbase_fr.qm)
else()
  message(WARNING "qtbase_fr.qm not found in ${KORVANE_QT_TRANSLATIONS_DIR} (qt6-translations-l10n): "
                  "Qt's own dialog texts stay English in the French window")
endif()
qt_add_translations(korvane_ui
  TS_FILES l10n/korvane_fr.ts
  RESOURCE_PREFIX /i18n
  LUPDATE_OPTIONS -no-obsolete -locations none)
target_compile_options(korvane_ui PRIVATE ${KORVANE_WARNINGS})
# The generated type registration includes the glue headers by file name.
target_include_directories(korvane_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ui)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
target_link_libraries(korvane_ui PUBLIC
  korvane_core
  Qt6::Gui Qt6::Qml Qt6::Quick Qt6::QuickControls2 Qt6::Svg
  PkgConfig::QRENCODE)
# The system tray: QSystemTrayIcon and its menu (Qt Gui has no tray of its own). Private, so the
# window tests (QGuiApplication) do not compile QtTest's widget-aware input helpers.
target_link_libraries(korvane_ui PRIVATE Qt6::Widgets)

# The desktop program.
qt_add_executable(korvane-cloud-sync WIN32 main.cpp)
target_compile_options(korvane-cloud-sync PRIVATE ${KORVANE_WARNINGS})
target_link_libraries(korvane-cloud-sync PRIVATE korvane_ui korvane_uiplugin Qt6::Widgets)
install(TARGETS korvane-cloud-sync RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
