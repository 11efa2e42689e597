# The desktop program: the window over the core.
qt_add_executable(korvane-cloud-sync main.cpp)
target_compile_options(korvane-cloud-sync PRIVATE ${KORVANE_WARNINGS})
target_link_libraries(korvane-cloud-sync PRIVATE korvane_core Qt6::Gui Qt6::Qml Qt6::Quick Qt6::QuickControls2)
