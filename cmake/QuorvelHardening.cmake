# What the built binaries ask of the loader and the C library, without touching the arithmetic:
# none of these flags changes how a floating-point expression is evaluated, only prologues,
# relocations and section flags. Every shipped binary links it, through quorvel_shipped.
add_library(quorvel_hardening INTERFACE)
if(QUORVEL_WASM)
  # None of these is for a WebAssembly module: it has no loader and no relocations, and its
  # engine checks every call and every memory access.
elseif(WIN32)
  # ASLR (high-entropy on 64-bit) and DEP. A stack protector is left out here: mingw-w64's needs
  # libssp, which a host would then have to find beside the DLL.
  target_link_options(quorvel_hardening INTERFACE "LINKER:--dynamicbase" "LINKER:--nxcompat")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    target_link_options(quorvel_hardening INTERFACE "LINKER:--high-entropy-va")
  endif()
else()
  # A stack canary, probes for large frames, full RELRO with immediate binding (no relocation stays
  # writable after start-up), and in programs checked libc calls where the size is known at
  # compile time (it needs optimisation, so not in a debug build). The library calls no libc
  # function that could be checked, and the fortified headers only shuffle its registers, so it
  # goes without. Its frames hold no arrays, so "strong" would give it no canary at all; it takes
  # one in every function, a load and a compare per call, outside the filter's loop.
  set(shared $<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>)
  target_compile_options(quorvel_hardening INTERFACE
    $<IF:${shared},-fstack-protector-all,-fstack-protector-strong> -fstack-clash-protection
    "$<$<AND:$<NOT:${shared}>,$<NOT:$<CONFIG:Debug>>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  target_link_options(quorvel_hardening INTERFACE "LINKER:-z,relro" "LINKER:-z,now")
  # Control-flow protection: end-branch markers and the shadow-stack note, on x86 only.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|x86|i.86)$")
    target_compile_options(quorvel_hardening INTERFACE -fcf-protection=full)
    # The linker marks a shared object IBT- and SHSTK-safe only when every input is. The C
    # library's crti.o and crtn.o are not (they add a DT_INIT _init without an end-branch marker,
    # which has nothing to do here: constructors run from .init_array), so the library is linked
    # without them, keeping the compiler's own crtbeginS.o and crtendS.o. Instrumented builds keep
    # the usual start files: their runtimes expect them.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=crtbeginS.o
      OUTPUT_VARIABLE quorvel_crtbegin OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=crtendS.o
      OUTPUT_VARIABLE quorvel_crtend OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT QUORVEL_INSTRUMENTED AND IS_ABSOLUTE "${quorvel_crtbegin}" AND EXISTS "${quorvel_crtbegin}"
       AND IS_ABSOLUTE "${quorvel_crtend}" AND EXISTS "${quorvel_crtend}")
      target_link_options(quorvel_hardening INTERFACE
        $<${shared}:-nostartfiles> $<${shared}:${quorvel_crtbegin}>)
      # A link item, so that it comes after the objects, as crtendS.o must.
      target_link_libraries(quorvel_hardening INTERFACE $<${shared}:${quorvel_crtend}>)
    endif()
  endif()
endif()
