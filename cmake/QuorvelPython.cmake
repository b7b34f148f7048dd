# Debian's own interpreter, whose modules come from apt: for the checks against the independent
# model, the generators, the docs' checks and the Python wheel. Found once, here.
set(QUORVEL_PYTHON /usr/bin/python3 CACHE FILEPATH "Debian's Python, whose modules come from apt")

#   quorvel_require_python(<who needs it> <how to get them> <module>...)
# Stops the configure when the interpreter or one of the modules is missing.
function(quorvel_require_python who how)
  if(NOT EXISTS ${QUORVEL_PYTHON})
    message(FATAL_ERROR "No ${QUORVEL_PYTHON}: ${who} needs Python (apt-get install python3)")
  endif()
  string(JOIN ", " modules ${ARGN})
  execute_process(COMMAND ${QUORVEL_PYTHON} -c "import ${modules}"
    RESULT_VARIABLE lacks OUTPUT_QUIET ERROR_QUIET)
  if(lacks)
    message(FATAL_ERROR "${QUORVEL_PYTHON} cannot import ${modules}, which ${who} needs: ${how}")
  endif()
endfunction()
