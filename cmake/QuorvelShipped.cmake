# How a shipped binary is built, written once: the library, the Python package's block helper and
# the WebAssembly module take all of it through quorvel_shipped_library(); a shipped program (the
# command-line host) links quorvel_shipped, the part that fits a program. Included after
# QuorvelHardening.cmake and before any target is made.

# Warnings as errors on the project's own targets only.
add_library(quorvel_warnings INTERFACE)
target_compile_options(quorvel_warnings INTERFACE
  -Wall -Wextra -Wconversion -Wshadow -Wpedantic -Werror)

# What the bits depend on: no contraction, no fast-math, and binary64 on SSE2 rather than x87.
# The filter's source checks these too and refuses to build without them.
add_library(quorvel_exact INTERFACE)
target_compile_options(quorvel_exact INTERFACE -ffp-contract=off -fno-fast-math)
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86|i.86)$")
  target_compile_options(quorvel_exact INTERFACE -msse2 -mfpmath=sse)
endif()

# What every shipped binary, program or library, is built with.
add_library(quorvel_shipped INTERFACE)
target_link_libraries(quorvel_shipped INTERFACE quorvel_warnings quorvel_exact quorvel_hardening)

#   quorvel_shipped_library(<target>)
# A shipped library (a shared library, or the WebAssembly module): no exceptions or RTTI, no
# symbol exported but what its export list names, and no runtime of the compiler's for a host to
# find. Options only one library needs (the library's export list, the module's exports) stay with
# it, given before this call so that they lead its link line.
function(quorvel_shipped_library target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  # Clang's SLP vectoriser packs independent scalar steps of exp and cos two to a register, and the
  # shuffles that costs lie on their serial path: a short call measured 2 to 3 ns slower with it.
  # Packing or not, each operation is the same rounded binary64 one.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -fno-slp-vectorize)
  endif()
  target_link_libraries(${target} PRIVATE quorvel_shipped)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    # Quorvel.dll, not libQuorvel.dll, and no runtime DLL of the compiler's needed beside it.
    set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "")
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  elseif(NOT QUORVEL_WASM)
    # Every symbol resolved at link time, only the libraries it uses as dependencies, and a stack
    # that is not executable.
    target_link_options(${target} PRIVATE
      "LINKER:--no-undefined" "LINKER:--as-needed" "LINKER:-z,noexecstack")
  endif()
endfunction()
