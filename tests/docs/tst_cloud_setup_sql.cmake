# The setup script lives in docs/.
target_compile_definitions(tst_cloud_setup_sql PRIVATE KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
