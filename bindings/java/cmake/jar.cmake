# Compiles Java sources and packs their classes into a jar that is the same bytes from the same
# sources: entries in sorted order and, when SOURCE_DATE_EPOCH is set, every time stamp that time.
#   cmake -DJAVAC=... -DJAR=... -DCLASSPATH=... -DRELEASE=8 "-DSOURCES=a.java;b.java"
#         -DCLASSES=<dir> [-DMANIFEST=<manifest.txt.in> -DVERSION=x.y.z] -DOUTPUT=<jar> -P jar.cmake
# scripts/release runs it as it stands, without a configured build.
file(REMOVE_RECURSE ${CLASSES})
file(MAKE_DIRECTORY ${CLASSES})
execute_process(
  COMMAND ${JAVAC} -Xlint:all -Werror --release ${RELEASE} -encoding UTF-8 -cp "${CLASSPATH}"
          -d ${CLASSES} ${SOURCES}
  COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE classes RELATIVE ${CLASSES} ${CLASSES}/*.class)
list(SORT classes)
set(entries)
foreach(class IN LISTS classes)
  list(APPEND entries -C ${CLASSES} ${class})
endforeach()
set(manifest)
if(MANIFEST)
  set(PROJECT_VERSION ${VERSION})
  configure_file(${MANIFEST} ${CLASSES}.manifest @ONLY)
  set(manifest --manifest ${CLASSES}.manifest)
endif()
set(date)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP stamp "%Y-%m-%dT%H:%M:%SZ" UTC)  # SOURCE_DATE_EPOCH's time
  set(date --date ${stamp})
endif()
file(REMOVE ${OUTPUT})
execute_process(
  COMMAND ${JAR} --create --file ${OUTPUT} ${date} ${manifest} ${entries}
  COMMAND_ERROR_IS_FATAL ANY)
