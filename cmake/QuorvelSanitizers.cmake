# Instrumented builds, behind options, for every target of the project (the library included):
#   QUORVEL_SANITIZE  "address,undefined" or "thread" (Clang), empty for none
#   QUORVEL_VALGRIND  every test program runs under valgrind's memcheck
# Included before any target is made. QUORVEL_INSTRUMENTED tells the tests that the library is not
# the artefact that ships, so the checks of the shipped artefact and the packaging are left out.
set(QUORVEL_SANITIZE "" CACHE STRING "Sanitizers for the whole build: address,undefined | thread")
set_property(CACHE QUORVEL_SANITIZE PROPERTY STRINGS "" "address,undefined" "thread")
option(QUORVEL_VALGRIND "Run every test program under valgrind memcheck" OFF)

set(QUORVEL_INSTRUMENTED OFF)
if(QUORVEL_SANITIZE STREQUAL "")
elseif(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "QUORVEL_SANITIZE needs Clang (CMAKE_CXX_COMPILER=clang++)")
elseif(QUORVEL_SANITIZE STREQUAL "address,undefined")
  set(QUORVEL_INSTRUMENTED ON)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # The shared object links with --no-undefined, so it takes the sanitizers' runtime as a shared
  # library, found through the run path.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
    OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(asan_runtime_dir "${asan_runtime}" DIRECTORY)
  add_link_options(-fsanitize=address,undefined -shared-libsan "LINKER:-rpath,${asan_runtime_dir}")
elseif(QUORVEL_SANITIZE STREQUAL "thread")
  set(QUORVEL_INSTRUMENTED ON)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # Clang 14's shared ThreadSanitizer runtime crashes at start-up on some kernels' address layout,
  # so programs carry the static one and the library resolves its hooks from the program: -z undefs,
  # last on the link line, lifts --no-undefined for this build only.
  set(CMAKE_CXX_STANDARD_LIBRARIES "${CMAKE_CXX_STANDARD_LIBRARIES} -Wl,-z,undefs")
  set(CMAKE_C_STANDARD_LIBRARIES "${CMAKE_C_STANDARD_LIBRARIES} -Wl,-z,undefs")
else()
  message(FATAL_ERROR "QUORVEL_SANITIZE: \"${QUORVEL_SANITIZE}\" is not one of address,undefined or thread")
endif()

if(QUORVEL_VALGRIND)
  if(CMAKE_CROSSCOMPILING OR NOT QUORVEL_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QUORVEL_VALGRIND is for a native, uninstrumented build")
  endif()
  find_program(QUORVEL_VALGRIND_COMMAND valgrind REQUIRED)
  # A memory error or a definite leak ends the program with status 99, which no test expects. The
  # emulator is what add_test puts in front of every program the project builds.
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${QUORVEL_VALGRIND_COMMAND} -q --tool=memcheck --error-exitcode=99 --leak-check=full
    --errors-for-leak-kinds=definite,indirect --track-origins=yes)
endif()
