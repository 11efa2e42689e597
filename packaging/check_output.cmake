# Runs COMMAND (its words separated by "|") and fails when it fails, or when it prints anything
# on the streams named in SILENT ("stdout", "stderr" or both): linters that only warn still exit
# with status 0.
string(REPLACE "|" ";" COMMAND "${COMMAND}")
execute_process(COMMAND ${COMMAND}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}${errors}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "exit status ${status}")
endif()
if(SILENT MATCHES "stdout" AND NOT output STREQUAL "")
  message(FATAL_ERROR "unexpected output")
endif()
if(SILENT MATCHES "stderr" AND NOT errors STREQUAL "")
  message(FATAL_ERROR "unexpected messages")
endif()
