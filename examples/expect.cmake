# Runs the command after "--" and checks its exit code and output:
#   cmake -DEXIT_CODE=<n> -DPATTERN=<regex> -P expect.cmake -- <command> [<args>...]
# On failure (EXIT_CODE not 0) PATTERN applies to stderr, and stdout must be empty: a bad input
# gives no partial output. On success it applies to stdout. Anything else, a crash included, fails.
set(command)
set(collect OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(collect)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
    set(collect ON)
  endif()
endforeach()

execute_process(COMMAND ${command} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
# Programs under Wine write "\r\n".
string(REPLACE "\r\n" "\n" out "${out}")
string(REPLACE "\r\n" "\n" err "${err}")

set(problems)
if(NOT "${code}" STREQUAL "${EXIT_CODE}")
  list(APPEND problems "exit code ${code}, expected ${EXIT_CODE}")
endif()
if(EXIT_CODE EQUAL 0)
  set(checked "${out}")
  set(stream stdout)
else()
  set(checked "${err}")
  set(stream stderr)
  if(NOT out STREQUAL "")
    list(APPEND problems "printed on stdout although it failed")
  endif()
endif()
if(NOT checked MATCHES "${PATTERN}")
  list(APPEND problems "${stream} does not match: ${PATTERN}")
endif()

if(problems)
  list(JOIN problems "\n  " problems)
  string(SUBSTRING "${out}" 0 400 out_head)
  message(FATAL_ERROR "${command}\n  ${problems}\nstdout (start):\n${out_head}\nstderr:\n${err}")
endif()
