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
set(KORVANE_QML_SINGLETONS utils/DesktopTheme.qml utils/SnackbarHelper.qml)
foreach(file IN LISTS KORVANE_QML_SINGLETONS)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    set_source_files_properties(${file} PROPERTIES QT_QML_SINGLETON_TYPE TRUE)
  endif()
endforeach()
