// The stream library: the filter continued push by push, a bank of streams side by side, and the
// state image that moves a stream between builds. Built from the filter's own headers, as the
// core library is, so that a stream's outputs are the batch's bits: the same coefficients, the
// same step (recursion.hpp) and, for long pushes, the same chains (filter.hpp).
#include "QuorvelStream.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "environment.hpp"
#include "filter.hpp"

#if defined(QUORVEL_WIDE)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace {

// ---- A stream ------------------------------------------------------------------------------

// What the caller's quorvel_stream holds. x1 and x2 are the last two inputs, y1 to y3 the last
// three outputs (x2 and y3 for amend, which redoes the last step); an element not seen yet is 0.
struct State {
  Coefficients c;
  std::int64_t count;
  std::int32_t period;
  float x1;
  float x2;
  float y1;
  float y2;
  float y3;
};
static_assert(sizeof(State) <= sizeof(quorvel_stream));

// Through memcpy: the caller's storage is an array of integers, never a State.
State read(const quorvel_stream* stream) {
  State s;
  std::memcpy(&s, stream, sizeof s);
  return s;
}
void write(const State& s, quorvel_stream* stream) { std::memcpy(stream, &s, sizeof s); }

// Bits in and out of a float, as copy_bits: no floating-point load that could quiet a signalling
// NaN.
float from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }
std::uint32_t bits_of(float v) { return std::bit_cast<std::uint32_t>(v); }

State initial(std::int32_t period) {
  return State{coefficients(period), 0, period, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F};
}

// The output of the element at index s.count, its input v: a copy for elements 0 and 1.
float next_output(const State& s, float v) {
  return s.count < 2 ? v : step(s.c, v, s.x1, s.y1, s.y2);
}

void advance(State& s, float v, float y) {
  s.x2 = s.x1;
  s.x1 = v;
  s.y3 = s.y2;
  s.y2 = s.y1;
  s.y1 = y;
  ++s.count;
}

// Elements 0 and 1 copied, then the recursion: every input read at its step before its output is
// written, so output may overlap input in any way. On separate arrays a long push runs the chains
// from the stream's state, which its first two outputs carry into them.
[[gnu::noinline]] void push(quorvel_stream* stream, const float* input, std::int32_t count,
                            float* output) {
  State s = read(stream);
  std::int32_t i = 0;
  for (; i < count && s.count < 2; ++i) {
    float v;
    copy_bits(&input[i], &v);
    copy_bits(&v, &output[i]);
    advance(s, v, v);
  }
  const std::int32_t rest = count - i;
  if (rest > 0) {
    const float* in = input + i;
    float* out = output + i;
    float x1 = s.x1;
    float y1 = s.y1;
    float y2 = s.y2;
    std::int32_t begin = 0;
    if (rest >= 3 && separate(in, out, rest)) {
      run_serial(s.c, in, 0, 2, out, x1, y1, y2);
      begin = 2;
      if (filter_chained(s.c, in, s.period, rest, out)) {
        s.x1 = in[rest - 1];
        s.x2 = in[rest - 2];
        s.y1 = out[rest - 1];
        s.y2 = out[rest - 2];
        s.y3 = out[rest - 3];
        begin = rest;
      }
    }
    if (begin < rest) {
      // The last step apart: x2 is the input carried into it, never read back from an array that
      // an overlapping output may have overwritten since.
      run_serial(s.c, in, begin, rest - 1, out, x1, y1, y2);
      s.x2 = x1;
      s.y3 = y2;
      run_serial(s.c, in, rest - 1, rest, out, x1, y1, y2);
      s.x1 = x1;
      s.y1 = y1;
      s.y2 = y2;
    }
    s.count += rest;
  }
  write(s, stream);
}

// One value, the live case: only the fields it needs, each read and written on its own, so that
// the next push's loads are served straight from these stores (a whole State copied in and out
// costs a stall on every push, on the chain from one push to the next).
template <class T>
T field(const quorvel_stream* stream, std::size_t offset) {
  T v;
  std::memcpy(&v, reinterpret_cast<const unsigned char*>(stream) + offset, sizeof v);
  return v;
}
template <class T>
void set_field(quorvel_stream* stream, std::size_t offset, T v) {
  std::memcpy(reinterpret_cast<unsigned char*>(stream) + offset, &v, sizeof v);
}

// The body of a push of one value, inlined where the environment is known to be the default.
// The barrier is a volatile asm, which stays where it is written: every operation here depends on
// its outputs, so none can be computed before the caller's settings were seen to be the default.
[[gnu::always_inline]] inline void push_one_inline(quorvel_stream* stream, const float* input,
                                                   float* output) {
  const auto count = field<std::int64_t>(stream, offsetof(State, count));
  auto x1 = field<float>(stream, offsetof(State, x1));
  auto y1 = field<float>(stream, offsetof(State, y1));
  auto y2 = field<float>(stream, offsetof(State, y2));
  float v;
  copy_bits(input, &v);
#if defined(__SSE2__)
  __asm__ volatile("" : "+x"(v), "+x"(x1), "+x"(y1), "+x"(y2));
#endif
  // Each coefficient on its own too: a copy of the whole struct goes through the stack, and
  // a local whose address is taken costs the stack protector's check on every push.
  constexpr std::size_t kC = offsetof(State, c);
  const Coefficients c{field<double>(stream, kC + offsetof(Coefficients, half_gain)),
                       field<double>(stream, kC + offsetof(Coefficients, feedback1)),
                       field<double>(stream, kC + offsetof(Coefficients, feedback2))};
  float y = v;
  if (count >= 2) [[likely]] {
    y = step(c, v, x1, y1, y2);
  }
  // y first and on its own: merged with the other stores into one wide store, it would wait on
  // the shuffles that build it.
  set_field(stream, offsetof(State, y1), y);
  copy_bits(&y, output);
  __asm__ volatile("" ::: "memory");
  set_field(stream, offsetof(State, count), count + 1);
  set_field(stream, offsetof(State, x2), x1);
  set_field(stream, offsetof(State, x1), v);
  set_field(stream, offsetof(State, y3), y2);
  set_field(stream, offsetof(State, y2), y1);
}

[[gnu::noinline]] void push_one(quorvel_stream* stream, const float* input, float* output) {
  push_one_inline(stream, input, output);
}

// Every other push, under the default settings. Out of line, so that its guard, a local on the
// stack, costs the live case nothing: not even the stack protector's check.
[[gnu::noinline]] void push_guarded(quorvel_stream* stream, const float* input, std::int32_t count,
                                    float* output) {
  if (count <= 0) {
    return;
  }
  const DefaultEnvironment environment;
  if (count > 1) {
    push(stream, input, count, output);
  } else {
    push_one(stream, input, output);
  }
}

[[gnu::noinline]] void peek(const quorvel_stream* stream, const float* value, float* output) {
  const State s = read(stream);
  float v;
  copy_bits(value, &v);
  const float y = next_output(s, v);
  copy_bits(&y, output);
}

[[gnu::noinline]] int amend(quorvel_stream* stream, const float* value, float* output) {
  State s = read(stream);
  if (s.count == 0) {
    return QUORVEL_STREAM_EMPTY;
  }
  float v;
  copy_bits(value, &v);
  // The stream as it was before its last push, pushed v instead.
  State before = s;
  --before.count;
  before.x1 = s.x2;
  before.y1 = s.y2;
  before.y2 = s.y3;
  const float y = next_output(before, v);
  s.x1 = v;
  s.y1 = y;
  write(s, stream);
  copy_bits(&y, output);
  return QUORVEL_STREAM_OK;
}

// ---- The state image -----------------------------------------------------------------------
//
//   offset  size  field
//        0     8  magic, the ASCII "QVSTREAM"
//        8     2  layout version, 1
//       10     2  0 (reserved)
//       12     4  period, int32
//       16     8  count of values pushed, int64, >= 0
//       24     4  input[count-1]    binary32 bits, 0 for an element not seen yet
//       28     4  input[count-2]
//       32     4  output[count-1]
//       36     4  output[count-2]
//       40     4  output[count-3]
//       44     4  CRC-32 (ISO-HDLC: reflected 0xEDB88320, initial and final 0xFFFFFFFF) of 0..43
// every field little-endian.

constexpr unsigned char kMagic[8] = {'Q', 'V', 'S', 'T', 'R', 'E', 'A', 'M'};
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kChecked = QUORVEL_STREAM_IMAGE_SIZE - 4;

struct Crc32Table {
  std::uint32_t entry[256];
};
constexpr Crc32Table make_crc32_table() {
  Crc32Table t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    }
    t.entry[n] = c;
  }
  return t;
}
constexpr Crc32Table kCrc32 = make_crc32_table();

std::uint32_t crc32(const unsigned char* bytes, std::size_t size) {
  std::uint32_t c = 0xFFFFFFFFU;
  for (std::size_t i = 0; i < size; ++i) {
    c = kCrc32.entry[(c ^ bytes[i]) & 0xFFU] ^ (c >> 8);
  }
  return c ^ 0xFFFFFFFFU;
}

void put(unsigned char* at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    at[i] = static_cast<unsigned char>(v >> (8 * i));
  }
}
std::uint64_t get(const unsigned char* at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    v |= std::uint64_t{at[i]} << (8 * i);
  }
  return v;
}

void save(const State& s, unsigned char* image) {
  std::memcpy(image, kMagic, sizeof kMagic);
  put(image + 8, kVersion, 2);
  put(image + 10, 0, 2);
  put(image + 12, static_cast<std::uint32_t>(s.period), 4);
  put(image + 16, static_cast<std::uint64_t>(s.count), 8);
  put(image + 24, bits_of(s.x1), 4);
  put(image + 28, bits_of(s.x2), 4);
  put(image + 32, bits_of(s.y1), 4);
  put(image + 36, bits_of(s.y2), 4);
  put(image + 40, bits_of(s.y3), 4);
  put(image + 44, crc32(image, kChecked), 4);
}

// A computed NaN may carry either operand's payload, by platform; every other value is its bits.
bool same_output(float stored, float computed) {
  return bits_of(stored) == bits_of(computed) || (stored != stored && computed != computed);
}

[[gnu::noinline]] int load(const unsigned char* image, std::size_t size, State& out) {
  // What the image is, before whether it is whole: a foreign file or a newer layout says so
  // rather than "truncated".
  if (size == 0) {
    return QUORVEL_STREAM_TRUNCATED;
  }
  if (size < sizeof kMagic || std::memcmp(image, kMagic, sizeof kMagic) != 0) {
    return size < sizeof kMagic && std::memcmp(image, kMagic, size) == 0 ? QUORVEL_STREAM_TRUNCATED
                                                                         : QUORVEL_STREAM_FOREIGN;
  }
  if (size < 10) {
    return QUORVEL_STREAM_TRUNCATED;
  }
  const auto version = static_cast<std::uint16_t>(get(image + 8, 2));
  if (version > kVersion) {
    return QUORVEL_STREAM_NEWER;
  }
  if (size < QUORVEL_STREAM_IMAGE_SIZE) {
    return QUORVEL_STREAM_TRUNCATED;
  }
  if (size > QUORVEL_STREAM_IMAGE_SIZE) {
    return QUORVEL_STREAM_EXTENDED;
  }
  if (version != kVersion || get(image + 10, 2) != 0 ||
      crc32(image, kChecked) != static_cast<std::uint32_t>(get(image + 44, 4))) {
    return QUORVEL_STREAM_DAMAGED;
  }
  const auto count = get(image + 16, 8);
  if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return QUORVEL_STREAM_DAMAGED;
  }
  State s = initial(static_cast<std::int32_t>(static_cast<std::uint32_t>(get(image + 12, 4))));
  s.count = static_cast<std::int64_t>(count);
  s.x1 = from_bits(static_cast<std::uint32_t>(get(image + 24, 4)));
  s.x2 = from_bits(static_cast<std::uint32_t>(get(image + 28, 4)));
  s.y1 = from_bits(static_cast<std::uint32_t>(get(image + 32, 4)));
  s.y2 = from_bits(static_cast<std::uint32_t>(get(image + 36, 4)));
  s.y3 = from_bits(static_cast<std::uint32_t>(get(image + 40, 4)));
  // The fields must be a state the filter can reach: copies where elements 0 and 1 are, zeros
  // where nothing was seen, and the last output the step of the others. So an image whose
  // checksum was made to fit still never continues a series that was not this one.
  const auto zero = [](float v) { return bits_of(v) == 0; };
  bool reachable = true;
  switch (s.count) {
    case 0:
      reachable = zero(s.x1) && zero(s.x2) && zero(s.y1) && zero(s.y2) && zero(s.y3);
      break;
    case 1:
      reachable = bits_of(s.y1) == bits_of(s.x1) && zero(s.x2) && zero(s.y2) && zero(s.y3);
      break;
    case 2:
      reachable = bits_of(s.y1) == bits_of(s.x1) && bits_of(s.y2) == bits_of(s.x2) && zero(s.y3);
      break;
    default:
      reachable = (s.count > 3 || bits_of(s.y2) == bits_of(s.x2)) &&
                  same_output(s.y1, step(s.c, s.x1, s.x2, s.y2, s.y3));
      break;
  }
  if (!reachable) {
    return QUORVEL_STREAM_DAMAGED;
  }
  out = s;
  return QUORVEL_STREAM_OK;
}

// ---- A bank of streams ---------------------------------------------------------------------
//
// The caller's memory: a header, then arrays of `stride` elements (the streams, rounded up to a
// whole number of lanes): the coefficients, the periods, and the last inputs and outputs in
// rotating slots, so that a push writes one input and one output per stream and moves nothing.
// Element e's input is in slot e % 2 of x, its output in slot e % 3 of y.

constexpr std::uint64_t kBankMagic = 0x4B4E41424C56524FULL;  // "ORVLBANK", read little-endian
constexpr std::int64_t kLanes = 4;
constexpr std::size_t kHeader = 64;
constexpr std::size_t kPerStream =
    3 * sizeof(double) + sizeof(std::int32_t) + 2 * sizeof(float) + 3 * sizeof(float);

struct BankHeader {
  std::uint64_t magic;
  std::int64_t count;
  std::int32_t streams;
  std::int32_t stride;
  // The lanes the CPU has, asked once when the bank is made, as asking costs microseconds under a
  // hypervisor: kXmm, kYmm (AVX2) or kZmm (AVX-512F). So a bank's memory is its process's, as a
  // stream's bytes are its build's.
  std::int32_t width;
};
static_assert(sizeof(BankHeader) <= kHeader);

// Streams to a register: two to a 128-bit one, four to a 256-bit one, eight to a 512-bit one.
enum BankWidth : std::int32_t { kXmm = 0, kYmm = 1, kZmm = 2 };

struct Bank {
  BankHeader header;
  double* half_gain;
  double* feedback1;
  double* feedback2;
  std::int32_t* period;
  float* x[2];
  float* y[3];
};

std::int64_t stride_of(std::int32_t streams) {
  return (std::int64_t{streams} + kLanes - 1) / kLanes * kLanes;
}

std::uint64_t bank_bytes(std::int32_t streams) {
  return kHeader + kPerStream * static_cast<std::uint64_t>(stride_of(streams));
}

bool bank_fits(std::int32_t streams) {
  return streams >= 0 && bank_bytes(streams) <= std::numeric_limits<std::size_t>::max() &&
         stride_of(streams) <= std::numeric_limits<std::int32_t>::max();
}

// The arrays, from the header that starts the memory.
Bank open_bank(const void* memory) {
  Bank b;
  std::memcpy(&b.header, memory, sizeof b.header);
  auto* base = static_cast<unsigned char*>(const_cast<void*>(memory)) + kHeader;
  const auto n = static_cast<std::size_t>(b.header.stride);
  b.half_gain = reinterpret_cast<double*>(base);
  b.feedback1 = b.half_gain + n;
  b.feedback2 = b.feedback1 + n;
  b.period = reinterpret_cast<std::int32_t*>(b.feedback2 + n);
  b.x[0] = reinterpret_cast<float*>(b.period + n);
  b.x[1] = b.x[0] + n;
  b.y[0] = b.x[1] + n;
  b.y[1] = b.y[0] + n;
  b.y[2] = b.y[1] + n;
  return b;
}

int check_memory(const void* memory, std::size_t size, std::int32_t streams) {
  if (memory == nullptr) {
    return QUORVEL_STREAM_NULL;
  }
  if (!bank_fits(streams)) {
    return QUORVEL_STREAM_BANK_STREAMS;
  }
  if (reinterpret_cast<std::uintptr_t>(memory) % 8 != 0) {
    return QUORVEL_STREAM_BANK_ALIGNMENT;
  }
  if (size < bank_bytes(streams)) {
    return QUORVEL_STREAM_BANK_TOO_SMALL;
  }
  return QUORVEL_STREAM_OK;
}

// Zeros everywhere, the padding lanes' periods 1: they run with finite coefficients on zeros, so
// they raise no floating-point flag of their own.
Bank new_bank(void* memory, std::int32_t streams, std::int64_t count) {
  std::memset(memory, 0, static_cast<std::size_t>(bank_bytes(streams)));  // bank_fits() held
  std::int32_t width = kXmm;
#if defined(QUORVEL_WIDE)
  const CpuVectors cpu = cpu_vectors();
  width = cpu.avx512 ? kZmm : cpu.avx2 ? kYmm : kXmm;
#endif
#if defined(QUORVEL_SPECULATION_HOOKS)
  constexpr std::int32_t kStreamsTo[] = {2, 4, 8};
  const std::int32_t asked = detail::hooks::bank_width(kStreamsTo[width]);
  while (width > kXmm && kStreamsTo[width] > asked) {
    --width;
  }
#endif
  const BankHeader header{kBankMagic, count, streams, static_cast<std::int32_t>(stride_of(streams)),
                          width};
  std::memcpy(memory, &header, sizeof header);
  Bank b = open_bank(memory);
  const Coefficients pad = coefficients(1);
  for (std::int32_t i = streams; i < b.header.stride; ++i) {
    b.half_gain[i] = pad.half_gain;
    b.feedback1[i] = pad.feedback1;
    b.feedback2[i] = pad.feedback2;
    b.period[i] = 1;
  }
  return b;
}

void set_stream(Bank& b, std::int32_t i, const State& s) {
  b.half_gain[i] = s.c.half_gain;
  b.feedback1[i] = s.c.feedback1;
  b.feedback2[i] = s.c.feedback2;
  b.period[i] = s.period;
  const std::int64_t n = s.count;
  // Slots of elements n-1, n-2 (inputs) and n-1 .. n-3 (outputs); those before element 0 stay 0.
  if (n >= 1) {
    b.x[(n - 1) % 2][i] = s.x1;
    b.y[(n - 1) % 3][i] = s.y1;
  }
  if (n >= 2) {
    b.x[(n - 2) % 2][i] = s.x2;
    b.y[(n - 2) % 3][i] = s.y2;
  }
  if (n >= 3) {
    b.y[(n - 3) % 3][i] = s.y3;
  }
}

State get_stream(const Bank& b, std::int32_t i) {
  State s{{b.half_gain[i], b.feedback1[i], b.feedback2[i]},
          b.header.count,
          b.period[i],
          0.0F,
          0.0F,
          0.0F,
          0.0F,
          0.0F};
  const std::int64_t n = s.count;
  if (n >= 1) {
    s.x1 = b.x[(n - 1) % 2][i];
    s.y1 = b.y[(n - 1) % 3][i];
  }
  if (n >= 2) {
    s.x2 = b.x[(n - 2) % 2][i];
    s.y2 = b.y[(n - 2) % 3][i];
  }
  if (n >= 3) {
    s.y3 = b.y[(n - 3) % 3][i];
  }
  return s;
}

// The outputs of element e of every stream, from inputs at input; with kStore, e's input and
// output go to their slots. Element e >= 2: input[i] is read before output[i] is written, lane
// by lane when the arrays overlap otherwise than exactly.
// A bank's inputs: binary32 values as they are, binary64 ones rounded to the nearest binary32
// (the caller has checked that none rounds to an infinity).
inline float binary32_of(const float* p) {
  float v;
  copy_bits(p, &v);
  return v;
}
inline float binary32_of(const double* p) { return static_cast<float>(*p); }

// Streams [0, the return value) of a bank step on inputs and outputs that are one array or
// separate: lanes of two streams to a 128-bit register, step()'s operations in its order. The
// rest, lane by lane.
template <bool kStore, class In>
std::int32_t bank_lanes([[maybe_unused]] const Bank& b, [[maybe_unused]] std::int32_t n,
                        [[maybe_unused]] const In* input, [[maybe_unused]] float* output,
                        [[maybe_unused]] float* x0s, [[maybe_unused]] float* y0s,
                        [[maybe_unused]] const float* x1s, [[maybe_unused]] const float* y1s,
                        [[maybe_unused]] const float* y2s) {
  std::int32_t i = 0;
#if defined(__SSE2__) || defined(__wasm_simd128__)
  // In locals: through the Bank the compiler reloads every pointer after each store, as a store
  // to a float might change one.
  const double* const half_gain = b.half_gain;
  const double* const feedback1 = b.feedback1;
  const double* const feedback2 = b.feedback2;
  for (; n - i >= 4; i += 4) {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 2
#endif
    for (std::int32_t k = i; k < i + 4; k += 2) {
#if defined(__SSE2__)
      const auto pair = [](const float* p) {
        return _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p))));
      };
      __m128 x;  // the two inputs as binary32, in the low half
      if constexpr (std::is_same_v<In, double>) {
        x = _mm_cvtpd_ps(_mm_loadu_pd(input + k));
      } else {
        x = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(input + k)));
      }
      __m128d s = _mm_add_pd(_mm_cvtps_pd(x), pair(x1s + k));
      s = _mm_mul_pd(s, _mm_loadu_pd(half_gain + k));
      __m128d t = _mm_mul_pd(_mm_loadu_pd(feedback1 + k), pair(y1s + k));
      __asm__("" : "+x"(t));  // a rounded product, never fused with the add
      s = _mm_add_pd(s, t);
      t = _mm_mul_pd(_mm_loadu_pd(feedback2 + k), pair(y2s + k));
      __asm__("" : "+x"(t));
      s = _mm_add_pd(s, t);
      const __m128 y = _mm_cvtpd_ps(s);
      if constexpr (kStore) {
        _mm_store_sd(reinterpret_cast<double*>(x0s + k), _mm_castps_pd(x));
        _mm_store_sd(reinterpret_cast<double*>(y0s + k), _mm_castps_pd(y));
      }
      _mm_store_sd(reinterpret_cast<double*>(output + k), _mm_castps_pd(y));
#else
      const auto pair = [](const float* p) {
        return wasm_f64x2_promote_low_f32x4(wasm_v128_load64_zero(p));
      };
      v128_t x;
      if constexpr (std::is_same_v<In, double>) {
        x = wasm_f32x4_demote_f64x2_zero(wasm_v128_load(input + k));
      } else {
        x = wasm_v128_load64_zero(input + k);
      }
      v128_t s = wasm_f64x2_add(wasm_f64x2_promote_low_f32x4(x), pair(x1s + k));
      s = wasm_f64x2_mul(s, wasm_v128_load(half_gain + k));
      s = wasm_f64x2_add(s, wasm_f64x2_mul(wasm_v128_load(feedback1 + k), pair(y1s + k)));
      s = wasm_f64x2_add(s, wasm_f64x2_mul(wasm_v128_load(feedback2 + k), pair(y2s + k)));
      const v128_t y = wasm_f32x4_demote_f64x2_zero(s);
      if constexpr (kStore) {
        wasm_v128_store64_lane(x0s + k, x, 0);
        wasm_v128_store64_lane(y0s + k, y, 0);
      }
      wasm_v128_store64_lane(output + k, y, 0);
#endif
    }
  }
#endif
  return i;
}

#if defined(QUORVEL_WIDE)
// The same four streams to a 256-bit register, for CPUs with AVX2.
template <bool kStore, class In>
[[gnu::target("avx2")]] std::int32_t bank_lanes_wide(const Bank& b, std::int32_t n, const In* input,
                                                     float* output, float* x0s, float* y0s,
                                                     const float* x1s, const float* y1s,
                                                     const float* y2s) {
  const double* const half_gain = b.half_gain;
  const double* const feedback1 = b.feedback1;
  const double* const feedback2 = b.feedback2;
  std::int32_t i = 0;
  for (; n - i >= 4; i += 4) {
    __m128 x;
    if constexpr (std::is_same_v<In, double>) {
      x = _mm256_cvtpd_ps(_mm256_loadu_pd(input + i));
    } else {
      x = _mm_loadu_ps(input + i);
    }
    __m256d s = _mm256_add_pd(_mm256_cvtps_pd(x), _mm256_cvtps_pd(_mm_loadu_ps(x1s + i)));
    s = _mm256_mul_pd(s, _mm256_loadu_pd(half_gain + i));
    __m256d t =
        _mm256_mul_pd(_mm256_loadu_pd(feedback1 + i), _mm256_cvtps_pd(_mm_loadu_ps(y1s + i)));
    __asm__("" : "+x"(t));  // a rounded product, never fused with the add
    s = _mm256_add_pd(s, t);
    t = _mm256_mul_pd(_mm256_loadu_pd(feedback2 + i), _mm256_cvtps_pd(_mm_loadu_ps(y2s + i)));
    __asm__("" : "+x"(t));
    s = _mm256_add_pd(s, t);
    const __m128 y = _mm256_cvtpd_ps(s);
    if constexpr (kStore) {
      _mm_storeu_ps(x0s + i, x);
      _mm_storeu_ps(y0s + i, y);
    }
    _mm_storeu_ps(output + i, y);
  }
  return i;
}

// And eight to a 512-bit register, for CPUs with AVX-512F. The conversions and the narrowing cast
// in their zero-masking forms under a full mask: the same instructions, while GCC 12's plain
// forms take an "undefined" register that -Wmaybe-uninitialized reports.
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512d widened_zmm(__m256 v) {
  return _mm512_maskz_cvtps_pd(0xFF, v);
}
[[gnu::target("avx512f"), gnu::always_inline]] inline __m256 narrowed_zmm(__m512d v) {
  return _mm512_maskz_cvtpd_ps(0xFF, v);
}

// A group's loads and stores, of all its lanes or, kMasked, of those of mask alone: every other
// lane is neither read nor written (masked loads do not fault) and is zero, which raises no
// floating-point flag.
template <bool kMasked>
[[gnu::target("avx512f"), gnu::always_inline]] inline __m256 floats_zmm(const float* p,
                                                                        __mmask8 mask) {
  if constexpr (kMasked) {
    const __m512d v = _mm512_castps_pd(_mm512_maskz_loadu_ps(mask, p));
    return _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xFF, v, 0));
  } else {
    return _mm256_loadu_ps(p);
  }
}
template <bool kMasked>
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512d doubles_zmm(const double* p,
                                                                          __mmask8 mask) {
  if constexpr (kMasked) {
    return _mm512_maskz_loadu_pd(mask, p);
  } else {
    return _mm512_loadu_pd(p);
  }
}
template <bool kMasked>
[[gnu::target("avx512f"), gnu::always_inline]] inline void store_zmm(float* p, __mmask8 mask,
                                                                     __m256 v) {
  if constexpr (kMasked) {
    _mm512_mask_storeu_ps(p, mask, _mm512_castps256_ps512(v));
  } else {
    _mm256_storeu_ps(p, v);
  }
}

// A bank step's arrays, in a local: through the Bank the compiler reloads every pointer after each
// store, as a store to a float might change one.
template <class In>
struct StepArrays {
  const double* half_gain;
  const double* feedback1;
  const double* feedback2;
  const In* input;
  const float* x1s;
  const float* y1s;
  const float* y2s;
  float* x0s;
  float* y0s;
  float* output;
};

// The group of streams [i, i + 8), or of its lanes in mask.
template <bool kStore, bool kMasked, class In>
[[gnu::target("avx512f"), gnu::always_inline]] inline void bank_group_zmm(const StepArrays<In>& a,
                                                                          std::int32_t i,
                                                                          __mmask8 mask) {
  __m256 x;
  if constexpr (std::is_same_v<In, double>) {
    x = narrowed_zmm(doubles_zmm<kMasked>(a.input + i, mask));
  } else {
    x = floats_zmm<kMasked>(a.input + i, mask);
  }
  const __m512d x1 = widened_zmm(floats_zmm<kMasked>(a.x1s + i, mask));
  const __m512d y1 = widened_zmm(floats_zmm<kMasked>(a.y1s + i, mask));
  const __m512d y2 = widened_zmm(floats_zmm<kMasked>(a.y2s + i, mask));
  __m512d s = _mm512_add_pd(widened_zmm(x), x1);
  s = _mm512_mul_pd(s, doubles_zmm<kMasked>(a.half_gain + i, mask));
  __m512d t = _mm512_mul_pd(doubles_zmm<kMasked>(a.feedback1 + i, mask), y1);
  __asm__("" : "+v"(t));  // a rounded product, never fused with the add
  s = _mm512_add_pd(s, t);
  t = _mm512_mul_pd(doubles_zmm<kMasked>(a.feedback2 + i, mask), y2);
  __asm__("" : "+v"(t));
  s = _mm512_add_pd(s, t);
  const __m256 y = narrowed_zmm(s);
  if constexpr (kStore) {
    store_zmm<kMasked>(a.x0s + i, mask, x);
    store_zmm<kMasked>(a.y0s + i, mask, y);
  }
  store_zmm<kMasked>(a.output + i, mask, y);
}

// Every stream: whole groups, then the last streams masked. Aligning the coefficients' loads first
// (a masked group of the streams before a 64-byte boundary) measured no faster on AMD Zen 5, where
// loads that cross a cache line cost nothing measurable.
template <bool kStore, class In>
[[gnu::target("avx512f")]] std::int32_t bank_lanes_zmm(const Bank& b, std::int32_t n,
                                                       const In* input, float* output, float* x0s,
                                                       float* y0s, const float* x1s,
                                                       const float* y1s, const float* y2s) {
  const StepArrays<In> a{b.half_gain, b.feedback1, b.feedback2, input, x1s,
                         y1s,         y2s,         x0s,         y0s,   output};
  std::int32_t i = 0;
  for (; n - i >= 8; i += 8) {
    bank_group_zmm<kStore, false>(a, i, 0xFF);
  }
  if (i < n) {
    bank_group_zmm<kStore, true>(a, i, static_cast<__mmask8>((1U << (n - i)) - 1));
  }
  return n;
}
#endif

// Whether the lanes may run: the inputs and outputs one array, or sharing no byte. A lane reads
// its inputs before it writes its outputs, and binary64 inputs are twice as wide as the outputs
// that start where they do, so one array is safe for both kinds.
template <class In>
bool lanes_may_run(const In* input, const float* output, std::int32_t n) {
  const auto in = reinterpret_cast<std::uintptr_t>(input);
  const auto out = reinterpret_cast<std::uintptr_t>(output);
  const auto count = static_cast<std::uintptr_t>(n);
  return in == out || in + count * sizeof(In) <= out || out + count * sizeof(float) <= in;
}

// The outputs of element e of every stream, from inputs at input; with kStore, e's input and
// output go to their slots. Element e >= 2: input[i] is read before output[i] is written, lane
// by lane when the arrays overlap otherwise than exactly.
template <bool kStore, class In>
void bank_step(const Bank& b, std::int64_t e, const In* input, float* output) {
  const std::int32_t n = b.header.streams;
  float* x0s = b.x[e % 2];
  float* y0s = b.y[e % 3];
  if (e < 2) {
    for (std::int32_t i = 0; i < n; ++i) {
      const float v = binary32_of(&input[i]);
      if constexpr (kStore) {
        copy_bits(&v, &x0s[i]);
        copy_bits(&v, &y0s[i]);
      }
      copy_bits(&v, &output[i]);
    }
    return;
  }
  const float* x1s = b.x[(e - 1) % 2];
  const float* y1s = b.y[(e - 1) % 3];
  const float* y2s = b.y[(e - 2) % 3];
  const double* const half_gain = b.half_gain;
  const double* const feedback1 = b.feedback1;
  const double* const feedback2 = b.feedback2;
  std::int32_t i = 0;
  if (lanes_may_run(input, output, n)) {
#if defined(QUORVEL_WIDE)
    if (b.header.width == kZmm) {
      i = bank_lanes_zmm<kStore>(b, n, input, output, x0s, y0s, x1s, y1s, y2s);
    } else if (b.header.width == kYmm) {
      i = bank_lanes_wide<kStore>(b, n, input, output, x0s, y0s, x1s, y1s, y2s);
    } else
#endif
    {
      i = bank_lanes<kStore>(b, n, input, output, x0s, y0s, x1s, y1s, y2s);
    }
  }
  for (; i < n; ++i) {
    const Coefficients c{half_gain[i], feedback1[i], feedback2[i]};
    const float x0 = binary32_of(&input[i]);
    const float y = step(c, x0, x1s[i], y1s[i], y2s[i]);
    if constexpr (kStore) {
      x0s[i] = x0;
      y0s[i] = y;
    }
    output[i] = y;
  }
}

// A bank's header as written, or a null pointer if the memory is not a bank.
bool is_bank(const void* memory) {
  if (memory == nullptr) {
    return false;
  }
  BankHeader header;
  std::memcpy(&header, memory, sizeof header);
  return header.magic == kBankMagic;
}

[[gnu::noinline]] void bank_push(quorvel_stream_bank* memory, const float* input, float* output) {
  Bank b = open_bank(memory);
  bank_step<true>(b, b.header.count, input, output);
  ++b.header.count;
  std::memcpy(memory, &b.header, sizeof b.header);
}

// binary64 values, each rounded to the nearest binary32 as the lanes read it. A finite value that
// rounds to an infinity is refused first, with nothing pushed: at or beyond the midpoint between
// the largest binary32 and 2^128, where the tie goes to the infinity. On the magnitude's bits that
// is one comparison, which NaN and the infinities fail: their magnitudes are beyond the range
// checked, as unsigned numbers, once the midpoint's is taken away.
constexpr std::uint64_t kMagnitude = 0x7FFFFFFFFFFFFFFFULL;
constexpr std::uint64_t kFirstBeyond = std::bit_cast<std::uint64_t>(0x1.ffffffp+127);
constexpr std::uint64_t kBeyondSpan = 0x7FF0000000000000ULL - kFirstBeyond;

bool any_beyond_serial(const double* input, std::int32_t from, std::int32_t n) {
  bool beyond = false;
  for (std::int32_t i = from; i < n; ++i) {
    std::uint64_t bits;
    std::memcpy(&bits, &input[i], sizeof bits);
    beyond = beyond || (bits & kMagnitude) - kFirstBeyond < kBeyondSpan;
  }
  return beyond;
}

#if defined(QUORVEL_WIDE)
// Eight at a time, on the high 32-bit words alone (AVX2 has no unsigned 64-bit comparison). A
// high word decides every value but those that share the first beyond's own high word; that word,
// or any above it short of the infinities' and NaN's 0x7FF00000, sends the whole input to the
// exact comparison, so such values cost time, never a wrong answer. The magnitudes' high words
// are below 2^31, so signed comparisons serve.
constexpr std::int32_t kFirstBeyondHigh = static_cast<std::int32_t>(kFirstBeyond >> 32);
constexpr std::int32_t kInfinityHigh = 0x7FF00000;

[[gnu::target("avx2")]] bool any_beyond_wide(const double* input, std::int32_t n) {
  const __m256i magnitude = _mm256_set1_epi32(0x7FFFFFFF);
  const __m256i below_first = _mm256_set1_epi32(kFirstBeyondHigh - 1);
  const __m256i infinity = _mm256_set1_epi32(kInfinityHigh);
  __m256i maybe = _mm256_setzero_si256();
  std::int32_t i = 0;
  for (; n - i >= 8; i += 8) {
    const __m256 a = _mm256_loadu_ps(reinterpret_cast<const float*>(input + i));
    const __m256 b = _mm256_loadu_ps(reinterpret_cast<const float*>(input + i + 4));
    // The odd 32-bit words, the high ones, of both (in an order no check needs).
    const __m256i high =
        _mm256_and_si256(_mm256_castps_si256(_mm256_shuffle_ps(a, b, 0xDD)), magnitude);
    maybe = _mm256_or_si256(maybe, _mm256_and_si256(_mm256_cmpgt_epi32(high, below_first),
                                                    _mm256_cmpgt_epi32(infinity, high)));
  }
  if (_mm256_testz_si256(maybe, maybe) == 0) {
    return any_beyond_serial(input, 0, n);
  }
  return any_beyond_serial(input, i, n);
}

// Sixteen at a time on the whole magnitudes: AVX-512F compares unsigned 64-bit integers, so the
// test is the exact one. Each value's distance past the first beyond, as an unsigned number, goes
// into the least of its lane (the minimum in its zero-masking form: GCC 12's plain one takes an
// "undefined" register that -Wmaybe-uninitialized reports), and one comparison at the end tells
// whether any was below the span; the last values are masked rather than left to the serial loop.
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512i distance_zmm(__m512i bits) {
  const __m512i magnitude = _mm512_set1_epi64(static_cast<long long>(kMagnitude));
  const __m512i first = _mm512_set1_epi64(static_cast<long long>(kFirstBeyond));
  return _mm512_sub_epi64(_mm512_and_si512(bits, magnitude), first);
}

[[gnu::target("avx512f")]] bool any_beyond_zmm(const double* input, std::int32_t n) {
  __m512i least = _mm512_set1_epi64(-1);
  __m512i least_odd = least;  // of the second eight: two chains of minima, not one
  std::int32_t i = 0;
  for (; n - i >= 16; i += 16) {
    least = _mm512_maskz_min_epu64(0xFF, least, distance_zmm(_mm512_loadu_si512(input + i)));
    least_odd =
        _mm512_maskz_min_epu64(0xFF, least_odd, distance_zmm(_mm512_loadu_si512(input + i + 8)));
  }
  for (; i < n; i += 8) {
    const auto lanes = static_cast<__mmask8>(n - i >= 8 ? 0xFF : (1U << (n - i)) - 1);
    // A masked-off lane loads 0, whose distance is beyond every span.
    least = _mm512_maskz_min_epu64(0xFF, least,
                                   distance_zmm(_mm512_maskz_loadu_epi64(lanes, input + i)));
  }
  least = _mm512_maskz_min_epu64(0xFF, least, least_odd);
  return _mm512_cmplt_epu64_mask(least, _mm512_set1_epi64(static_cast<long long>(kBeyondSpan))) !=
         0;
}
#endif

[[gnu::noinline]] int bank_push_double(quorvel_stream_bank* memory, const double* input,
                                       float* output) {
  Bank b = open_bank(memory);
  const std::int32_t n = b.header.streams;
#if defined(QUORVEL_WIDE)
  const bool beyond = b.header.width == kZmm   ? any_beyond_zmm(input, n)
                      : b.header.width == kYmm ? any_beyond_wide(input, n)
                                               : any_beyond_serial(input, 0, n);
#else
  const bool beyond = any_beyond_serial(input, 0, n);
#endif
  if (beyond) {
    return QUORVEL_STREAM_RANGE;
  }
  bank_step<true>(b, b.header.count, input, output);
  ++b.header.count;
  std::memcpy(memory, &b.header, sizeof b.header);
  return QUORVEL_STREAM_OK;
}

[[gnu::noinline]] void bank_peek(const quorvel_stream_bank* memory, const float* input,
                                 float* output) {
  const Bank b = open_bank(memory);
  bank_step<false>(b, b.header.count, input, output);
}

[[gnu::noinline]] int bank_amend(quorvel_stream_bank* memory, const float* input, float* output) {
  const Bank b = open_bank(memory);
  if (b.header.count == 0) {
    return QUORVEL_STREAM_EMPTY;
  }
  bank_step<true>(b, b.header.count - 1, input, output);
  return QUORVEL_STREAM_OK;
}

[[gnu::noinline]] int bank_init(void* memory, std::size_t size, std::int32_t streams,
                                const std::int32_t* periods) {
  if (const int checked = check_memory(memory, size, streams); checked != QUORVEL_STREAM_OK) {
    return checked;
  }
  if (periods == nullptr && streams > 0) {
    return QUORVEL_STREAM_NULL;
  }
  Bank b = new_bank(memory, streams, 0);
  for (std::int32_t i = 0; i < streams; ++i) {
    set_stream(b, i, initial(periods[i]));
  }
  return QUORVEL_STREAM_OK;
}

[[gnu::noinline]] int bank_from_streams(void* memory, std::size_t size, std::int32_t count,
                                        const quorvel_stream* streams) {
  if (const int checked = check_memory(memory, size, count); checked != QUORVEL_STREAM_OK) {
    return checked;
  }
  if (streams == nullptr && count > 0) {
    return QUORVEL_STREAM_NULL;
  }
  for (std::int32_t i = 1; i < count; ++i) {
    if (read(&streams[i]).count != read(&streams[0]).count) {
      return QUORVEL_STREAM_COUNTS_DIFFER;
    }
  }
  Bank b = new_bank(memory, count, count > 0 ? read(&streams[0]).count : 0);
  for (std::int32_t i = 0; i < count; ++i) {
    set_stream(b, i, read(&streams[i]));
  }
  return QUORVEL_STREAM_OK;
}

}  // namespace

// ---- The exports ---------------------------------------------------------------------------
// Each runs its arithmetic out of line under the default floating-point environment.

extern "C" {

QUORVEL_EXPORT const char* QUORVEL_CDECL quorvel_stream_message(int result) {
  switch (result) {
    case QUORVEL_STREAM_OK:
      return "no error";
    case QUORVEL_STREAM_NULL:
      return "a required pointer is null";
    case QUORVEL_STREAM_EMPTY:
      return "nothing to amend: no value was pushed yet";
    case QUORVEL_STREAM_TRUNCATED:
      return "the state image is truncated: a stream state image is 48 bytes";
    case QUORVEL_STREAM_EXTENDED:
      return "the state image has bytes beyond its end: a stream state image is 48 bytes";
    case QUORVEL_STREAM_FOREIGN:
      return "not a Quorvel stream state image (its first bytes are not \"QVSTREAM\")";
    case QUORVEL_STREAM_NEWER:
      return "the state image has a newer layout version than this library reads (1)";
    case QUORVEL_STREAM_DAMAGED:
      return "the state image is damaged: its checksum or its fields do not hold";
    case QUORVEL_STREAM_BANK_TOO_SMALL:
      return "the bank's memory is smaller than quorvel_stream_bank_size() of its streams";
    case QUORVEL_STREAM_BANK_ALIGNMENT:
      return "the bank's memory is not 8-byte aligned";
    case QUORVEL_STREAM_BANK_STREAMS:
      return "a bank's stream count must be at least 0 and fit in memory";
    case QUORVEL_STREAM_COUNTS_DIFFER:
      return "the streams of one bank must all have seen the same number of values";
    case QUORVEL_STREAM_INDEX:
      return "the index is outside the bank's streams";
    case QUORVEL_STREAM_RANGE:
      return "a value is finite but beyond binary32's range (it would round to an infinity); "
             "nothing was pushed";
    default:
      return "unknown result";
  }
}

QUORVEL_EXPORT void QUORVEL_CDECL quorvel_stream_init(quorvel_stream* stream, std::int32_t period) {
  const DefaultEnvironment environment;
  write(initial(period), stream);
}

// Without the canary that the shared library gives every function: this one's frame holds only
// the SSE control register's copy, which nothing indexes, and on the live path the canary's load,
// store and compare measured about 4% of a push.
QUORVEL_EXPORT QUORVEL_NO_CANARY void QUORVEL_CDECL quorvel_stream_push(quorvel_stream* stream,
                                                                        const float* input,
                                                                        std::int32_t count,
                                                                        float* output) {
  // The live case, one value under the default settings, in this function: reading the SSE
  // control register is most of its cost, and a call more would add to it.
  if (count == 1 && environment_is_default()) [[likely]] {
    push_one_inline(stream, input, output);
    return;
  }
  push_guarded(stream, input, count, output);
}

QUORVEL_EXPORT void QUORVEL_CDECL quorvel_stream_peek(const quorvel_stream* stream,
                                                      const float* value, float* output) {
  const DefaultEnvironment environment;
  peek(stream, value, output);
}

QUORVEL_EXPORT int QUORVEL_CDECL quorvel_stream_amend(quorvel_stream* stream, const float* value,
                                                      float* output) {
  const DefaultEnvironment environment;
  return amend(stream, value, output);
}

QUORVEL_EXPORT std::int32_t QUORVEL_CDECL quorvel_stream_period(const quorvel_stream* stream) {
  return read(stream).period;
}

QUORVEL_EXPORT std::int64_t QUORVEL_CDECL quorvel_stream_count(const quorvel_stream* stream) {
  return read(stream).count;
}

QUORVEL_EXPORT void QUORVEL_CDECL quorvel_stream_save(const quorvel_stream* stream,
                                                      unsigned char* image) {
  save(read(stream), image);
}

QUORVEL_EXPORT int QUORVEL_CDECL quorvel_stream_load(quorvel_stream* stream,
                                                     const unsigned char* image, std::size_t size) {
  if (stream == nullptr || (image == nullptr && size > 0)) {
    return QUORVEL_STREAM_NULL;
  }
  const DefaultEnvironment environment;
  State s;
  const int result = load(image, size, s);
  if (result == QUORVEL_STREAM_OK) {
    write(s, stream);
  }
  return result;
}

QUORVEL_EXPORT std::size_t QUORVEL_CDECL quorvel_stream_bank_size(std::int32_t streams) {
  return bank_fits(streams) ? static_cast<std::size_t>(bank_bytes(streams)) : 0;
}

QUORVEL_EXPORT int QUORVEL_CDECL quorvel_stream_bank_init(void* memory, std::size_t size,
                                                          std::int32_t streams,
                                                          const std::int32_t* periods) {
  const DefaultEnvironment environment;
  return bank_init(memory, size, streams, periods);
}

QUORVEL_EXPORT int QUORVEL_CDECL quorvel_stream_bank_from_streams(void* memory, std::size_t size,
                                                                  std::int32_t count,
                                                                  const quorvel_stream* streams) {
  const DefaultEnvironment environment;
  return bank_from_streams(memory, size, count, streams);
}

QUORVEL_EXPORT int QUORVEL_CDECL quorvel_stream_bank_get(const quorvel_stream_bank* bank,
                                                         std::int32_t index,
                                                         quorvel_stream* stream) {
  if (!is_bank(bank) || stream == nullptr) {
    return QUORVEL_STREAM_NULL;
  }
  const Bank b = open_bank(bank);
  if (index < 0 || index >= b.header.streams) {
    return QUORVEL_STREAM_INDEX;
  }
  write(get_stream(b, index), stream);
  return QUORVEL_STREAM_OK;
}

QUORVEL_EXPORT void QUORVEL_CDECL quorvel_stream_bank_push(quorvel_stream_bank* bank,
                                                           const float* input, float* output) {
  const DefaultEnvironment environment;
  bank_push(bank, input, output);
}

QUORVEL_EXPORT int QUORVEL_CDECL quorvel_stream_bank_push_double(quorvel_stream_bank* bank,
                                                                 const double* input,
                                                                 float* output) {
  const DefaultEnvironment environment;
  return bank_push_double(bank, input, output);
}

QUORVEL_EXPORT void QUORVEL_CDECL quorvel_stream_bank_peek(const quorvel_stream_bank* bank,
                                                           const float* input, float* output) {
  const DefaultEnvironment environment;
  bank_peek(bank, input, output);
}

QUORVEL_EXPORT int QUORVEL_CDECL quorvel_stream_bank_amend(quorvel_stream_bank* bank,
                                                           const float* input, float* output) {
  const DefaultEnvironment environment;
  return bank_amend(bank, input, output);
}

QUORVEL_EXPORT std::int32_t QUORVEL_CDECL
quorvel_stream_bank_streams(const quorvel_stream_bank* bank) {
  return open_bank(bank).header.streams;
}

QUORVEL_EXPORT std::int64_t QUORVEL_CDECL
quorvel_stream_bank_count(const quorvel_stream_bank* bank) {
  return open_bank(bank).header.count;
}

}  // extern "C"
