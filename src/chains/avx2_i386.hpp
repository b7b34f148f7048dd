// The chains four to a 256-bit register on 32-bit x86 CPUs with AVX2, twelve in all: the 32-bit
// DLL's wide path. Private, as recursion.hpp.
//
// The whole loop is one asm statement, with its state in registers and, before and after, in
// memory aligned by hand, so that the compiler never holds a 256-bit value: GCC for 32-bit Windows
// does not align the stack for 256-bit spills (nor, in a host's thread, for 128-bit ones), and it
// would have to spill, with eight vector registers. Nothing here is compiled for AVX: the compiler
// emits only the baseline's SSE2 around the statement, and the file needs no target region, so
// this code only runs on CPUs that have AVX2 because the plan asks CPUID and XGETBV first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "common.hpp"

#if !defined(__i386__)
#error "chains/avx2_i386.hpp is for 32-bit x86"
#endif

namespace {

// One step of the four chains of group G (lanes G * 4 to G * 4 + 3), step()'s operations in its
// order, as in avx2.hpp: x0 widened, x0 + x1, times half_gain, plus feedback1 * y1, plus
// feedback2 * y2, rounded to binary32 and widened again into y2's register (the next y1). ymm0 to
// ymm5 hold y1 and y2 of the three groups; ymm6 and ymm7 are the step's temporaries; x1, every
// group's, and the coefficients are memory operands in the block. Lane j of a group reads at
// address + j * segment: tmp walks there from the group's first lane, and the stores walk back.
#define QUORVEL_AVX2_I386_LOADS(FIRST)            \
  FIRST                                           \
  "vmovss (%[tmp]), %%xmm6\n\t"                   \
  "add %[segment], %[tmp]\n\t"                    \
  "vinsertps $0x10, (%[tmp]), %%xmm6, %%xmm6\n\t" \
  "add %[segment], %[tmp]\n\t"                    \
  "vinsertps $0x20, (%[tmp]), %%xmm6, %%xmm6\n\t" \
  "add %[segment], %[tmp]\n\t"                    \
  "vinsertps $0x30, (%[tmp]), %%xmm6, %%xmm6\n\t"
#define QUORVEL_AVX2_I386_ARITHMETIC(X1, Y1, Y2) \
  "vcvtps2pd %%xmm6, %%ymm6\n\t"                 \
  "vaddpd " X1                                   \
  "(%[block]), %%ymm6, %%ymm7\n\t"               \
  "vmovapd %%ymm6, " X1                          \
  "(%[block])\n\t"                               \
  "vmulpd 288(%[block]), %%ymm7, %%ymm7\n\t"     \
  "vmulpd 320(%[block]), %%ymm" Y1               \
  ", %%ymm6\n\t"                                 \
  "vaddpd %%ymm6, %%ymm7, %%ymm7\n\t"            \
  "vmulpd 352(%[block]), %%ymm" Y2 ", %%ymm" Y2  \
  "\n\t"                                         \
  "vaddpd %%ymm" Y2                              \
  ", %%ymm7, %%ymm7\n\t"                         \
  "vcvtpd2ps %%ymm7, %%xmm7\n\t"                 \
  "vcvtps2pd %%xmm7, %%ymm" Y2 "\n\t"
#define QUORVEL_AVX2_I386_STORE_ALL            \
  "vextractps $3, %%xmm7, (%[tmp],%[out])\n\t" \
  "sub %[segment], %[tmp]\n\t"                 \
  "vextractps $2, %%xmm7, (%[tmp],%[out])\n\t" \
  "sub %[segment], %[tmp]\n\t"                 \
  "vextractps $1, %%xmm7, (%[tmp],%[out])\n\t" \
  "sub %[segment], %[tmp]\n\t"                 \
  "vmovss %%xmm7, (%[tmp],%[out])\n\t"
#define QUORVEL_AVX2_I386_STORE_FIRST "vmovss %%xmm7, (%[p],%[out])\n\t"
#define QUORVEL_AVX2_I386_GROUP0 "mov %[p], %[tmp]\n\t"
#define QUORVEL_AVX2_I386_GROUP1 "lea (%[p],%[segment],4), %[tmp]\n\t"
#define QUORVEL_AVX2_I386_GROUP2 "lea (%[p],%[segment],8), %[tmp]\n\t"
// A step of the four chains of a group, then of the twelve: while warming up, chain 0 alone
// stores.
#define QUORVEL_AVX2_I386_GROUP_STEP(FIRST, X1, Y1, Y2, STORE) \
  QUORVEL_AVX2_I386_LOADS(FIRST) QUORVEL_AVX2_I386_ARITHMETIC(X1, Y1, Y2) STORE
#define QUORVEL_AVX2_I386_STEP(STORE0, STORE, A1, A2, B1, B2, C1, C2)         \
  QUORVEL_AVX2_I386_GROUP_STEP(QUORVEL_AVX2_I386_GROUP0, "0", A1, A2, STORE0) \
  QUORVEL_AVX2_I386_GROUP_STEP(QUORVEL_AVX2_I386_GROUP1, "32", B1, B2, STORE) \
  QUORVEL_AVX2_I386_GROUP_STEP(QUORVEL_AVX2_I386_GROUP2, "64", C1, C2, STORE) \
  "add $4, %[p]\n\t"
// y1 and y2 of the three groups between the block and ymm0 to ymm5, in the registers named.
#define QUORVEL_AVX2_I386_STATE(MOVE, Y1A, Y2A, Y1B, Y2B, Y1C, Y2C) \
  MOVE(96, Y1A) MOVE(192, Y2A) MOVE(128, Y1B) MOVE(224, Y2B) MOVE(160, Y1C) MOVE(256, Y2C)
#define QUORVEL_AVX2_I386_LOAD_STATE(OFFSET, Y) "vmovapd " #OFFSET "(%[block]), %%ymm" Y "\n\t"
#define QUORVEL_AVX2_I386_SAVE_STATE(OFFSET, Y) "vmovapd %%ymm" Y ", " #OFFSET "(%[block])\n\t"
// The loop: two steps a turn, the second with the roles of y1 and y2 swapped, as each step leaves
// them; then the odd step, if any, and the state back to the block; then vzeroupper, so that the
// caller's SSE code pays no transition.
#define QUORVEL_AVX2_I386_LOOP(STORE0, STORE)                                         \
  QUORVEL_AVX2_I386_STATE(QUORVEL_AVX2_I386_LOAD_STATE, "0", "1", "2", "3", "4", "5") \
  "cmp 384(%[block]), %[p]\n\t"                                                       \
  "jae 2f\n"                                                                          \
  "1:\n\t"                                                                            \
  QUORVEL_AVX2_I386_STEP(STORE0, STORE, "0", "1", "2", "3", "4", "5")                 \
  QUORVEL_AVX2_I386_STEP(STORE0, STORE, "1", "0", "3", "2", "5", "4")                 \
  "cmp 384(%[block]), %[p]\n\t"                                                       \
  "jb 1b\n"                                                                           \
  "2:\n\t"                                                                            \
  "cmpl $0, 388(%[block])\n\t"                                                        \
  "je 3f\n\t"                                                                         \
  QUORVEL_AVX2_I386_STEP(STORE0, STORE, "0", "1", "2", "3", "4", "5")                 \
  QUORVEL_AVX2_I386_STATE(QUORVEL_AVX2_I386_SAVE_STATE, "1", "0", "3", "2", "5", "4") \
  "jmp 4f\n"                                                                          \
  "3:\n\t"                                                                            \
  QUORVEL_AVX2_I386_STATE(QUORVEL_AVX2_I386_SAVE_STATE, "0", "1", "2", "3", "4", "5") \
  "4:\n\t"                                                                            \
  "vzeroupper"
// Every vector register is the loop's; the series and the block are read and written through
// the addresses in its operands.
#define QUORVEL_AVX2_I386_CLOBBERS \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "cc", "memory"

struct Avx2I386 {
  // Four binary64 lanes as plain data: the compiler moves them as doubles, never as a 256-bit
  // register.
  struct Register {
    double lane[4];
  };
  static constexpr std::int32_t kWidth = 4;
  static constexpr std::int32_t kRegisters = 3;  // 8 registers: 6 of state, 2 temporaries

  // input[at + j * stride] widened, in lane j: exact.
  static Register load(const float* input, std::int32_t at, std::int32_t stride) {
    Register r;
    for (std::int32_t j = 0; j < kWidth; ++j) {
      r.lane[j] = static_cast<double>(input[at + j * stride]);
    }
    return r;
  }

  // The lanes rounded to binary32 at to[0 .. 3]: exact for the chains' state, which is widened
  // binary32.
  static void store(float* to, const Register& v) {
    for (std::int32_t j = 0; j < kWidth; ++j) {
      to[j] = static_cast<float>(v.lane[j]);
    }
  }

  // What the asm reads at fixed offsets: the registers of x1 and of y1 and y2 between runs, the
  // coefficients in every lane, where the loop of two steps ends and whether a step is left.
  struct Block {
    Register x1[kRegisters];  // 0
    Register y1[kRegisters];  // 96
    Register y2[kRegisters];  // 192
    Register half_gain;       // 288
    Register feedback1;       // 320
    Register feedback2;       // 352
    const float* end;         // 384
    std::int32_t odd;         // 388
  };

  // Steps [from, to) of the twelve chains, as chains/loop.hpp's run_chains: chain k is at element
  // 2 + k * segment + t at step t.
  template <bool kWarmup>
  static void run(const Coefficients& c, const float* input, std::int32_t segment,
                  std::int32_t from, std::int32_t to, float* output, Register* x1, Register* y1,
                  Register* y2) {
    static_assert(offsetof(Block, y1) == 96 && offsetof(Block, y2) == 192 &&
                  offsetof(Block, half_gain) == 288 && offsetof(Block, feedback1) == 320 &&
                  offsetof(Block, feedback2) == 352 && offsetof(Block, end) == 384 &&
                  offsetof(Block, odd) == 388);
    // Aligned by hand for the asm's aligned moves, whatever the stack's alignment: a host's is 4
    // bytes, the export's realignment 16.
    unsigned char storage[sizeof(Block) + 31];
    auto* block = new (reinterpret_cast<void*>((reinterpret_cast<std::uintptr_t>(storage) + 31) &
                                               ~std::uintptr_t{31})) Block;
    for (std::int32_t k = 0; k < kRegisters; ++k) {
      block->x1[k] = x1[k];
      block->y1[k] = y1[k];
      block->y2[k] = y2[k];
    }
    for (std::int32_t j = 0; j < kWidth; ++j) {
      block->half_gain.lane[j] = c.half_gain;
      block->feedback1.lane[j] = c.feedback1;
      block->feedback2.lane[j] = c.feedback2;
    }
    const float* p = input + 2 + from;
    block->end = p + ((to - from) & ~1);
    block->odd = (to - from) & 1;
    const std::ptrdiff_t segment_bytes = std::ptrdiff_t{segment} * std::ptrdiff_t{sizeof(float)};
    const auto out = static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(output) -
                                                 reinterpret_cast<std::uintptr_t>(input));
    const float* tmp;
    if constexpr (kWarmup) {
      __asm__ volatile(QUORVEL_AVX2_I386_LOOP(QUORVEL_AVX2_I386_STORE_FIRST, "")
                       : [p] "+r"(p), [tmp] "=&r"(tmp)
                       : [segment] "r"(segment_bytes), [out] "r"(out), [block] "r"(block)
                       : QUORVEL_AVX2_I386_CLOBBERS);
    } else {
      __asm__ volatile(
          QUORVEL_AVX2_I386_LOOP(QUORVEL_AVX2_I386_STORE_ALL, QUORVEL_AVX2_I386_STORE_ALL)
          : [p] "+r"(p), [tmp] "=&r"(tmp)
          : [segment] "r"(segment_bytes), [out] "r"(out), [block] "r"(block)
          : QUORVEL_AVX2_I386_CLOBBERS);
    }
    for (std::int32_t k = 0; k < kRegisters; ++k) {
      x1[k] = block->x1[k];
      y1[k] = block->y1[k];
      y2[k] = block->y2[k];
    }
  }
};

#undef QUORVEL_AVX2_I386_LOADS
#undef QUORVEL_AVX2_I386_ARITHMETIC
#undef QUORVEL_AVX2_I386_STORE_ALL
#undef QUORVEL_AVX2_I386_STORE_FIRST
#undef QUORVEL_AVX2_I386_GROUP0
#undef QUORVEL_AVX2_I386_GROUP1
#undef QUORVEL_AVX2_I386_GROUP2
#undef QUORVEL_AVX2_I386_STEP
#undef QUORVEL_AVX2_I386_STATE
#undef QUORVEL_AVX2_I386_LOAD_STATE
#undef QUORVEL_AVX2_I386_SAVE_STATE
#undef QUORVEL_AVX2_I386_LOOP
#undef QUORVEL_AVX2_I386_CLOBBERS

}  // namespace
