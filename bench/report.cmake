# bench.report: the ratio table from the smoke run's JSON, which must hold every row with finite
# figures, and a PNG drawn from it.
#   cmake -DPYTHON=... -DPLOT=bench/plot.py -DJSON=... -DPNG=... -P report.cmake
file(REMOVE ${PNG})
execute_process(
  COMMAND ${PYTHON} ${PLOT} --table --plot ${PNG} smoke=${JSON}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "bench/plot.py failed (${status})")
endif()
if(NOT EXISTS ${PNG})
  message(FATAL_ERROR "bench/plot.py drew no ${PNG}")
endif()
file(READ ${PNG} magic LIMIT 8 HEX)
if(NOT magic STREQUAL "89504e470d0a1a0a")
  message(FATAL_ERROR "${PNG} is not a PNG (starts with ${magic})")
endif()
