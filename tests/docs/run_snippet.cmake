# Runs a doc snippet's program and compares what it prints, exactly, with the output the doc
# shows: -DPROGRAM=... -DEXPECTED=file [-DEMULATOR=...]
execute_process(COMMAND ${EMULATOR} ${PROGRAM} OUTPUT_VARIABLE printed RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${result}); it printed:\n${printed}")
endif()
string(REPLACE "\r\n" "\n" printed "${printed}")
file(READ ${EXPECTED} shown)
if(NOT printed STREQUAL shown)
  message(FATAL_ERROR "${PROGRAM} prints\n${printed}\nbut the doc shows\n${shown}")
endif()
