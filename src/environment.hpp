// The floating-point environment every export runs under, and the attributes every export has.
// The library's export (Quorvel.cpp) and the stream library's (QuorvelStream.cpp) both take them
// from here. Private, as recursion.hpp.
#pragma once

#include "exactness.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#elif !defined(__wasm__)
#include <cfenv>
#endif

// Exported, whatever the default visibility; on 32-bit x86 the stack realigned on entry, as the
// Windows ABI only promises 4 bytes.
#if defined(_WIN32)
#define QUORVEL_EXPORT_VISIBILITY
#else
#define QUORVEL_EXPORT_VISIBILITY [[gnu::visibility("default")]]
#endif
#if defined(__i386__)
#define QUORVEL_EXPORT_STACK [[gnu::force_align_arg_pointer]]
#else
#define QUORVEL_EXPORT_STACK
#endif
#define QUORVEL_EXPORT QUORVEL_EXPORT_VISIBILITY QUORVEL_EXPORT_STACK
// For an export whose frame holds nothing a write could overrun: no stack canary, which the
// shared library otherwise gives every function.
#define QUORVEL_NO_CANARY __attribute__((no_stack_protector))

namespace {

// The caller's floating-point settings may differ from IEEE default handling (unmasked traps,
// flush-to-zero, denormals-are-zero, another rounding mode). A guard's lifetime runs under the
// default and gives the caller's settings back; when they already are the default, nothing is
// written. The arithmetic it guards must be in a function kept out of line, so that no
// floating-point operation can be moved across the switch.
//
// Only the SSE control register matters: all arithmetic here is SSE2 and the exponential and
// cosine are the library's own, so no x87 instruction runs and the x87 control word (precision,
// masks) can neither change a bit nor trap. A test checks the built code for x87 arithmetic.
class [[maybe_unused]] DefaultEnvironment {
 public:
#if defined(__x86_64__) || defined(__i386__)
  DefaultEnvironment() : caller_(_mm_getcsr()) {
    if ((caller_ & quorvel::kMxcsrControl) != quorvel::kMxcsrDefault) [[unlikely]] {
      // Exceptions masked now; the flags raised meanwhile are left set, as a plain call would
      // leave them. Setting a flag under an unmasked exception does not trap on SSE.
      _mm_setcsr(quorvel::kMxcsrDefault | (caller_ & quorvel::kMxcsrFlags));
      switched_ = true;
    }
  }
  ~DefaultEnvironment() {
    if (switched_) [[unlikely]] {
      // Every caller bit but the flags comes back, bits beyond the standard ones included (AMD's
      // misaligned-exception mask is bit 17).
      _mm_setcsr((caller_ & ~quorvel::kMxcsrFlags) | (_mm_getcsr() & quorvel::kMxcsrFlags));
    }
  }
#elif defined(__wasm__)
  // WebAssembly has no floating-point environment to switch: its arithmetic always rounds to
  // nearest, raises no flag and never traps. wasi-libc's fe* functions would do nothing, at about
  // 20 ns a call of the module's, half a one-value stream push.
  DefaultEnvironment() = default;
#else
  DefaultEnvironment() {
    std::feholdexcept(&caller_);
    std::fesetround(FE_TONEAREST);
  }
  ~DefaultEnvironment() { std::feupdateenv(&caller_); }
#endif
  DefaultEnvironment(const DefaultEnvironment&) = delete;
  DefaultEnvironment& operator=(const DefaultEnvironment&) = delete;

 private:
#if defined(__x86_64__) || defined(__i386__)
  unsigned caller_;
  bool switched_ = false;
#elif defined(__wasm__)
#else
  std::fenv_t caller_;
#endif
};

// Whether the caller's settings are the default, so that arithmetic inlined after this needs no
// switch and none can be moved across one. A value, not a guard's member: a guard lives on the
// stack, and a local whose address is taken costs the stack protector's check on every call.
[[nodiscard]] inline bool environment_is_default() {
#if defined(__x86_64__) || defined(__i386__)
  return (_mm_getcsr() & quorvel::kMxcsrControl) == quorvel::kMxcsrDefault;
#elif defined(__wasm__)
  return true;
#else
  return false;
#endif
}

}  // namespace
