# Makes the R source package quorvel_<version>.tar.gz, the version being the project() line's:
#   cmake [-DOUT=<folder>] [-DR=<R>] [-DPYTHON=<python3>] -P bindings/r/package.cmake
# It stages quorvel/ (the package's own files) with the library's src/ and include/ folders as
# they are now, whole, under src/core/, the golden vectors and input cases under inst/extdata/ and
# the licence; R CMD build prepares that as for any package. Its Packaged line holds the time of
# the build and the user, so that line is rewritten with SOURCE_DATE_EPOCH (by default the
# commit's time), and scripts/archive.py packs the result: members sorted, times
# SOURCE_DATE_EPOCH, no owner. The same sources and R give the same bytes. OUT defaults to the current folder; the tarball's path
# is printed.
cmake_minimum_required(VERSION 3.25)

get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
if(NOT DEFINED OUT)
  set(OUT "${CMAKE_CURRENT_BINARY_DIR}")
endif()
get_filename_component(OUT "${OUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
if(NOT DEFINED PYTHON)
  find_program(PYTHON NAMES python3 REQUIRED)
endif()
if(NOT DEFINED R)
  find_program(R NAMES R REQUIRED)
endif()

file(STRINGS "${root}/CMakeLists.txt" project_line REGEX "^project\\(Quorvel VERSION ")
if(NOT project_line MATCHES "VERSION ([0-9]+\\.[0-9]+\\.[0-9]+)")
  message(FATAL_ERROR "no project(Quorvel VERSION x.y.z) line in ${root}/CMakeLists.txt")
endif()
set(VERSION "${CMAKE_MATCH_1}")

# R's form of the MIT licence: the year and the holder, from the project's own licence.
file(STRINGS "${root}/LICENSE" copyright REGEX "^Copyright \\(c\\) ")
if(NOT copyright MATCHES "^Copyright \\(c\\) ([0-9]+) (.+)$")
  message(FATAL_ERROR "no \"Copyright (c) <year> <holder>\" line in ${root}/LICENSE")
endif()
set(year "${CMAKE_MATCH_1}")
set(holder "${CMAKE_MATCH_2}")

set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  execute_process(COMMAND git -C "${root}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_status ERROR_QUIET)
  if(NOT git_status EQUAL 0 OR epoch STREQUAL "")
    message(FATAL_ERROR "not a git checkout: set SOURCE_DATE_EPOCH to the package's time in seconds")
  endif()
endif()

set(stage "${OUT}/stage")
set(package "${stage}/quorvel")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${package}")
file(COPY "${CMAKE_CURRENT_LIST_DIR}/quorvel/" DESTINATION "${package}"
  PATTERN "DESCRIPTION.in" EXCLUDE)
configure_file("${CMAKE_CURRENT_LIST_DIR}/quorvel/DESCRIPTION.in" "${package}/DESCRIPTION" @ONLY)
file(WRITE "${package}/LICENSE" "YEAR: ${year}\nCOPYRIGHT HOLDER: ${holder}\n")
# By folder, not by file: whatever the library's sources are split into comes along.
file(COPY "${root}/src/" DESTINATION "${package}/src/core/src")
file(COPY "${root}/include/" DESTINATION "${package}/src/core/include")
file(COPY "${root}/tests/support/generated/golden.txt" "${root}/tests/support/generated/input_cases.txt"
  DESTINATION "${package}/inst/extdata")

set(built "${stage}/built")
file(MAKE_DIRECTORY "${built}")
execute_process(
  COMMAND "${R}" CMD build --no-manual --no-build-vignettes --no-resave-data "${package}"
  WORKING_DIRECTORY "${built}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "R CMD build failed on ${package}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xzf "quorvel_${VERSION}.tar.gz"
  WORKING_DIRECTORY "${built}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${built}/quorvel_${VERSION}.tar.gz")
endif()
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
string(TIMESTAMP packaged "%Y-%m-%d %H:%M:%S UTC" UTC)
file(READ "${built}/quorvel/DESCRIPTION" description)
string(REGEX REPLACE "\nPackaged: [^\n]*" "\nPackaged: ${packaged}; SOURCE_DATE_EPOCH" description
  "${description}")
file(WRITE "${built}/quorvel/DESCRIPTION" "${description}")

set(tarball "${OUT}/quorvel_${VERSION}.tar.gz")
execute_process(
  COMMAND ${PYTHON} "${root}/scripts/archive.py" "${built}/quorvel" "${tarball}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "scripts/archive.py could not pack ${built}/quorvel")
endif()
file(REMOVE_RECURSE "${stage}")
message(STATUS "${tarball}")
