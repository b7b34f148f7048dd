# Builds the wheel: stages the package with the built libraries and the configured version in a
# fresh folder, then runs Debian's PEP 517 front end on it with no network and no isolation.
#   cmake -DPYTHON=... -DSOURCE=<python/> -DSTAGE=... -DDIST=... -DVERSION_FILE=... -DREADME=...
#         -DLIBRARY=... -DLIBRARY_NAME=... -DSTREAM=... -DSTREAM_NAME=... -DROWS=... -P wheel.cmake
foreach(variable PYTHON SOURCE STAGE DIST VERSION_FILE README LIBRARY LIBRARY_NAME STREAM STREAM_NAME ROWS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "wheel.cmake: ${variable} not given")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE})
file(GLOB stale ${DIST}/*.whl)
if(stale)
  file(REMOVE ${stale})
endif()
file(MAKE_DIRECTORY ${STAGE}/quorvel ${DIST})
# The modes are set, not copied, so that the wheel's bytes do not depend on the checkout's umask.
set(data OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(program ${data} OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
file(COPY ${SOURCE}/pyproject.toml ${SOURCE}/setup.py ${README} DESTINATION ${STAGE}
  FILE_PERMISSIONS ${data})
file(GLOB modules ${SOURCE}/quorvel/*.py)
file(COPY ${modules} ${SOURCE}/quorvel/py.typed ${VERSION_FILE} DESTINATION ${STAGE}/quorvel
  FILE_PERMISSIONS ${data})
# Each library one file under its plain name: a wheel holds no symbolic links, and ctypes loads
# it by path.
foreach(pair "${LIBRARY};${LIBRARY_NAME}" "${STREAM};${STREAM_NAME}")
  list(GET pair 0 built)
  list(GET pair 1 name)
  file(COPY_FILE ${built} ${STAGE}/quorvel/${name})
  file(CHMOD ${STAGE}/quorvel/${name} FILE_PERMISSIONS ${program})
endforeach()
file(COPY ${ROWS} DESTINATION ${STAGE}/quorvel FILE_PERMISSIONS ${program})

execute_process(
  COMMAND ${PYTHON} -m build --wheel --no-isolation --outdir ${DIST} ${STAGE}
  WORKING_DIRECTORY ${STAGE}
  RESULT_VARIABLE failed
  OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(failed)
  message(FATAL_ERROR "building the wheel failed:\n${log}")
endif()
file(GLOB made ${DIST}/*.whl)
list(LENGTH made made_count)
if(NOT made_count EQUAL 1)
  message(FATAL_ERROR "expected one wheel in ${DIST}, found: ${made}")
endif()
