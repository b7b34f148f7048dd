// The speculative driver, written once over a back end: the segment plan, the chains' warm-up and
// their run, the guesses they entered their segments with, the repairs and the tail. See
// Quorvel.cpp's comment above its chains, and docs/speculation.md.
//
// Generic code compiled once per back end, as chains/loop.hpp (and after it): include it inside a
// namespace of the back end's own, within its target region if it has one, after repair() and
// filter_tail(). Hence no include guard, and no includes here.

// output[2 ..) is input[2 ..) filtered by Chains::kWidth * kRegisters chains, from the true state
// that output[0] and output[1] hold (a call's copies of input[0] and input[1], or a stream's
// outputs before them); count >= 2 + warmup + that many. Fewer registers than the back end's
// kRegisters make fewer, longer segments: fewer boundaries to repair, at long periods. streamed
// writes some chains' whole lines past the caches, where the back end can (a series longer than
// the caches, which would otherwise read every output line before writing it); the segments are
// then whole lines long, and the tail longer by what that leaves.
template <class Chains, std::int32_t kRegisters = Chains::kRegisters>
void filter_speculative(const Coefficients& c, const float* input, std::int32_t count,
                        std::int32_t warmup, float* output, bool streamed = false) {
  static_assert(kRegisters >= 1 && kRegisters <= Chains::kRegisters);
  using Register = typename Chains::Register;
  constexpr std::int32_t kWidth = Chains::kWidth;
  constexpr std::int32_t kChains = kWidth * kRegisters;
  std::int32_t segment = (count - 2 - warmup) / kChains;
  // Only where the streamed registers are a third of the chains or fewer: more of them cost one
  // thread alone more than the reads they spare (at 10^7 elements, two of AVX-512's three
  // registers streamed ran 1.16 to 1.25 times as long, all three 1.24 to 1.27; docs/bench.md), so
  // not the long periods' plans of one or two AVX2 registers. Every chain's line starts at the
  // same step only if the segments are whole lines long; a float array a caller passes is 4-byte
  // aligned, but nothing promises it.
  streamed = kHasStaged<Chains> && streamed && kRegisters >= 3 * kStreamedRegisters<Chains> &&
             segment >= kLine && reinterpret_cast<std::uintptr_t>(output) % sizeof(float) == 0;
  if (streamed) {
    // An odd number of lines: the chains' lines, a segment apart, then fall in different sets of
    // the caches. An even one can make them all a multiple of 2 KB apart, which at period 500 and
    // 10^7 elements (413,184 steps) ran 1.5 to 1.9 times as long.
    segment -= segment % kLine;
    if (segment / kLine % 2 == 0) {
      segment -= kLine;
    }
  }
  // Odd lines already spread the chains over the caches' sets.
  if (!streamed) {
    segment = spread_segment(segment, kChains);
  }
  // Chain k runs elements 2 + k * segment + t for t in [0, warmup + segment): chain 0 from the true
  // state, writing throughout; the others from a guess (the inputs), writing from t = warmup on.
  Register x1[kRegisters];
  Register y1[kRegisters];
  Register y2[kRegisters];
  for (std::int32_t k = 0; k < kRegisters; ++k) {
    const std::int32_t a = 2 + kWidth * k * segment;
    x1[k] = Chains::load(input, a - 1, segment);
    y1[k] = x1[k];
    y2[k] = Chains::load(input, a - 2, segment);
  }
  // Chain 0's outputs come from output, the others' guesses from input.
  constexpr std::size_t kAlignment = std::max<std::size_t>(16, sizeof(float) * kWidth);
  {
    alignas(kAlignment) float first1[kWidth];
    alignas(kAlignment) float first2[kWidth];
    for (std::int32_t j = 0; j < kWidth; ++j) {
      copy_bits(&input[1 + std::ptrdiff_t{j} * segment], &first1[j]);
      copy_bits(&input[std::ptrdiff_t{j} * segment], &first2[j]);
    }
    copy_bits(&output[1], &first1[0]);
    copy_bits(&output[0], &first2[0]);
    y1[0] = Chains::load(first1, 0, 1);
    y2[0] = Chains::load(first2, 0, 1);
  }
  constexpr auto kEach = std::make_index_sequence<kRegisters>{};
  run_chains<Chains, true>(c, input, segment, 0, warmup, output, x1, y1, y2, kEach);
  // The state each chain enters its segment with, for the repair; aligned for a register's store.
  alignas(kAlignment) float guess1[kChains];
  alignas(kAlignment) float guess2[kChains];
  for (std::int32_t k = 0; k < kRegisters; ++k) {
    const std::size_t lane = kWidth * static_cast<std::size_t>(k);
    Chains::store(&guess1[lane], y1[k]);
    Chains::store(&guess2[lane], y2[k]);
  }
  if constexpr (kHasStaged<Chains>) {
    if (streamed) {
      // Up to the first step whose output starts a line, then whole lines, then the rest.
      const std::int32_t head = static_cast<std::int32_t>(
          (64 - reinterpret_cast<std::uintptr_t>(&output[2 + warmup]) % 64) % 64 / sizeof(float));
      const std::int32_t from = warmup + std::min(head, segment);
      const std::int32_t to = from + (warmup + segment - from) / kLine * kLine;
      run_chains<Chains, false>(c, input, segment, warmup, from, output, x1, y1, y2, kEach);
      run_chains_streamed<Chains>(c, input, segment, from, to, output, x1, y1, y2, kEach);
      run_chains<Chains, false>(c, input, segment, to, warmup + segment, output, x1, y1, y2, kEach);
      // The repairs and the tail read the lines' last outputs back, and the caller all of them.
      Chains::fence();
#if defined(QUORVEL_SPECULATION_HOOKS)
      detail::hooks::streamed((to - from) / kLine);
#endif
    }
  }
  if (!streamed) {
    run_chains<Chains, false>(c, input, segment, warmup, warmup + segment, output, x1, y1, y2,
                              kEach);
  }
  for (std::int32_t k = 1; k < kChains; ++k) {
    const std::int32_t begin = 2 + warmup + k * segment;
    repair(c, input, begin, begin + segment, guess1[k], guess2[k], output);
  }
  filter_tail(c, input, 2 + warmup + kChains * segment, count, output);
}

// filter_speculative with registers (kFewest to Chains::kRegisters) registers of chains, chosen at
// run time: each count its own instantiation, as the loop unrolls the registers.
template <class Chains, std::int32_t kFewest, std::size_t... kMore>
void filter_speculative_on(std::int32_t registers, const Coefficients& c, const float* input,
                           std::int32_t count, std::int32_t warmup, float* output, bool streamed,
                           std::index_sequence<kMore...> /*registers - kFewest*/) {
  static_cast<void>(((registers == kFewest + static_cast<std::int32_t>(kMore) &&
                      (filter_speculative<Chains, kFewest + static_cast<std::int32_t>(kMore)>(
                           c, input, count, warmup, output, streamed),
                       true)) ||
                     ...));
}
