// The x86 floating-point control registers as a caller sets them: SSE's MXCSR, and on 32-bit x86
// the x87 control word.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#define QUORVEL_TEST_HAS_MXCSR 1

namespace quorvel::test::fpenv {

inline constexpr unsigned kMxcsrDefault = 0x1F80U;  // all masked, round to nearest, no FTZ or DAZ
inline constexpr unsigned kMxcsrFlags = 0x003FU;    // sticky exception flags
inline constexpr unsigned kMxcsrStandardControl = 0xFFC0U;  // FTZ, rounding, masks, DAZ
inline constexpr unsigned kFtz = 0x8000U;
inline constexpr unsigned kDaz = 0x0040U;
inline constexpr unsigned kDown = 0x2000U;
inline constexpr unsigned kUp = 0x4000U;
inline constexpr unsigned kTowardZero = 0x6000U;
inline constexpr unsigned kMaskInvalid = 0x0080U;
inline constexpr unsigned kMaskDivideByZero = 0x0200U;
inline constexpr unsigned kMaskOverflow = 0x0400U;

inline constexpr std::uint16_t kX87Default = 0x037FU;
inline constexpr std::uint16_t kX87Control = 0x0F3FU;  // rounding, precision, exception masks

inline unsigned mxcsr() { return _mm_getcsr(); }
inline void set_mxcsr(unsigned v) { _mm_setcsr(v); }

// The MXCSR bits this CPU accepts, from the FXSAVE image; writing any other bit faults.
inline unsigned mxcsr_mask() {
  alignas(16) unsigned char image[512] = {};
  __asm__ volatile("fxsave %0" : "=m"(image));
  unsigned mask;
  std::memcpy(&mask, image + 28, sizeof mask);
  return mask != 0 ? mask : 0xFFBFU;  // a zero mask means the original set, without DAZ
}

// Whether this machine keeps the setting at all: valgrind, for one, keeps only the rounding mode
// (neither masks nor flags), and there the caller's settings cannot be tested. Setting unmasked
// exceptions is harmless here: nothing computes in between.
[[gnu::noinline]] inline bool mxcsr_kept(unsigned v) {
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(v);
  const unsigned seen = _mm_getcsr();
  _mm_setcsr(saved);
  return seen == v;
}

inline std::uint16_t x87_control() {
#if defined(__i386__)
  std::uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
#else
  return kX87Default;
#endif
}

// Clears pending x87 exceptions first, so that loading unmasked ones cannot trap at once.
inline void set_x87_control([[maybe_unused]] std::uint16_t cw) {
#if defined(__i386__)
  __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(cw) : "memory");
#endif
}

}  // namespace quorvel::test::fpenv

#endif
