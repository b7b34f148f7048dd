// The chains' loop, written once over a back end (chains/common.hpp says what one supplies).
//
// Generic code compiled once per back end, for that back end's instruction set: include it inside
// a namespace of the back end's own, within its target region if it has one, after
// chains/common.hpp and the back end's header. Hence no include guard, and no includes here.

// One register's two steps of a turn for run_chains, from a pair that a back end supplies in three
// parts: the outputs of the turn before (kStorePrevious), the arithmetic on the inputs dealt out a
// turn ahead, then the next turn's loads (kLoadNext).
template <class Chains, Stores kStores, bool kStorePrevious, bool kLoadNext>
[[gnu::always_inline]] inline void dealt_register(
    const ChainCoefficients<Chains>& c, const ChainAddresses<Chains::kWidth>& at, const float* p,
    typename Chains::Register& x1, typename Chains::Register& y1, typename Chains::Register& y2,
    typename Chains::Register& first, typename Chains::Register& second,
    typename Chains::Register& out1, typename Chains::Register& out2) {
  if constexpr (kStorePrevious) {
    Chains::template store_dealt<kStores>(at, p - 2, out1, out2);
  }
  Chains::dealt_pair(c, first, second, x1, y1, y2, out1, out2);
  if constexpr (kLoadNext) {
    Chains::deal(at, p + 2, first, second);
  }
}

// A turn of every register, each register's three parts together, in order of register.
template <class Chains, bool kWarmup, bool kStorePrevious, bool kLoadNext, std::size_t... kRegister>
[[gnu::always_inline]] inline void dealt_turn(
    const ChainCoefficients<Chains>& c, const ChainAddresses<Chains::kWidth>& at,
    std::ptrdiff_t lane, const float** p, typename Chains::Register* x1,
    typename Chains::Register* y1, typename Chains::Register* y2, typename Chains::Register* first,
    typename Chains::Register* second, typename Chains::Register* out1,
    typename Chains::Register* out2, std::index_sequence<kRegister...> /*registers*/) {
  (Chains::prefetch(p[kRegister] + lane, at.out[0]), ...);
  (dealt_register<Chains, stores_of<kWarmup>(kRegister), kStorePrevious, kLoadNext>(
       c, at, p[kRegister], x1[kRegister], y1[kRegister], y2[kRegister], first[kRegister],
       second[kRegister], out1[kRegister], out2[kRegister]),
   ...);
  ((p[kRegister] += 2), ...);
}

// Steps [from, to) of every chain, Chains::kWidth to a register; chain k is at element
// 2 + k * segment + t at step t. The registers are unrolled by index sequence, not by a loop, so
// that the compiler sees their state as scalars from the start and keeps it in registers; so are
// the lanes' addresses. Two steps a turn swap the roles of x0 and x1, and of y1 and y2, as each
// step leaves them.
template <class Chains, bool kWarmup, std::size_t... kRegister, std::size_t... kLane>
[[gnu::always_inline]] inline void run_chains(
    const Coefficients& c, const float* input, std::int32_t segment, std::int32_t from,
    std::int32_t to, float* output, typename Chains::Register* x1, typename Chains::Register* y1,
    typename Chains::Register* y2, std::index_sequence<kRegister...> /*registers*/,
    std::index_sequence<kLane...> /*lanes*/) {
  using Register = typename Chains::Register;
  constexpr std::int32_t kWidth = Chains::kWidth;
  const ChainCoefficients<Chains> broadcast{Chains::splat(c.half_gain), Chains::splat(c.feedback1),
                                            Chains::splat(c.feedback2)};
  const auto out = static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(output) -
                                               reinterpret_cast<std::uintptr_t>(input));
  const std::ptrdiff_t bytes = static_cast<std::ptrdiff_t>(sizeof(float)) * segment;
  const ChainAddresses<kWidth> at{input,
                                  output,
                                  {(std::ptrdiff_t{kLane} * segment)...},
                                  {(out + std::ptrdiff_t{kLane} * bytes)...}};
  constexpr std::size_t kCount = sizeof...(kRegister);
  const float* p[kCount] = {(input + 2 + from + kWidth * std::ptrdiff_t{kRegister} * segment)...};
  Register xa[kCount] = {x1[kRegister]...};
  Register xb[kCount] = {x1[kRegister]...};
  Register ya[kCount] = {y1[kRegister]...};
  Register yb[kCount] = {y2[kRegister]...};
  std::int32_t t = from;
  if constexpr (kHasDealt<Chains>) {
    // Each register's turn stores the outputs of its turn before, which the other registers'
    // arithmetic has since run behind, and loads the next turn's inputs, so that neither the
    // stores nor the loads sit between a chain's steps: AVX-512's three registers at period 20 and
    // 10^6 elements ran in 0.87 to 0.91 of the time of whole pairs. The last turn loads nothing:
    // the inputs after it may lie past the series.
    const std::int32_t turns = (to - from) / 2;
    if (turns > 0) {
      Register first[kCount];
      Register second[kCount];
      Register out1[kCount];
      Register out2[kCount];
      constexpr auto kEach = std::index_sequence<kRegister...>{};
      (Chains::deal(at, p[kRegister], first[kRegister], second[kRegister]), ...);
      // The lines ahead asked as the pairs' loop below asks them.
      std::size_t turn = static_cast<std::size_t>(t / 2);
      if (turns == 1) {
        dealt_turn<Chains, kWarmup, false, false>(broadcast, at, at.lane[turn % kWidth], p, xa, ya,
                                                  yb, first, second, out1, out2, kEach);
      } else {
        dealt_turn<Chains, kWarmup, false, true>(broadcast, at, at.lane[turn++ % kWidth], p, xa, ya,
                                                 yb, first, second, out1, out2, kEach);
        for (std::int32_t u = 2; u < turns; ++u) {
          dealt_turn<Chains, kWarmup, true, true>(broadcast, at, at.lane[turn++ % kWidth], p, xa,
                                                  ya, yb, first, second, out1, out2, kEach);
        }
        dealt_turn<Chains, kWarmup, true, false>(broadcast, at, at.lane[turn % kWidth], p, xa, ya,
                                                 yb, first, second, out1, out2, kEach);
      }
      (Chains::template store_dealt<stores_of<kWarmup>(kRegister)>(
           at, p[kRegister] - 2, out1[kRegister], out2[kRegister]),
       ...);
      t += 2 * turns;
    }
  } else {
    for (; to - t >= 2; t += 2) {
      if constexpr (kHasPair<Chains>) {
        // Each chain reads and writes a stream of its own, more streams than the hardware
        // prefetcher follows on a long series; so each turn asks for the lines ahead of one lane of
        // every register, each lane in turn, a line per lane in kWidth turns.
        const std::ptrdiff_t lane = at.lane[static_cast<std::size_t>(t / 2) % kWidth];
        (Chains::prefetch(p[kRegister] + lane, at.out[0]), ...);
        (Chains::template pair<stores_of<kWarmup>(kRegister)>(
             broadcast, at, p[kRegister], xa[kRegister], ya[kRegister], yb[kRegister]),
         ...);
        ((p[kRegister] += 2), ...);
      } else {
        (Chains::template step<stores_of<kWarmup>(kRegister)>(broadcast, at, p[kRegister]++,
                                                              xa[kRegister], xb[kRegister],
                                                              ya[kRegister], yb[kRegister]),
         ...);
        (Chains::template step<stores_of<kWarmup>(kRegister)>(broadcast, at, p[kRegister]++,
                                                              xb[kRegister], xa[kRegister],
                                                              yb[kRegister], ya[kRegister]),
         ...);
      }
    }
  }
  if (t < to) {
    (Chains::template step<stores_of<kWarmup>(kRegister)>(
         broadcast, at, p[kRegister], xa[kRegister], xb[kRegister], ya[kRegister], yb[kRegister]),
     ...);
    ((x1[kRegister] = xb[kRegister], y1[kRegister] = yb[kRegister], y2[kRegister] = ya[kRegister]),
     ...);
  } else {
    ((x1[kRegister] = xa[kRegister], y1[kRegister] = ya[kRegister], y2[kRegister] = yb[kRegister]),
     ...);
  }
}

template <class Chains, bool kWarmup, std::size_t... kRegister>
[[gnu::always_inline]] inline void run_chains(
    const Coefficients& c, const float* input, std::int32_t segment, std::int32_t from,
    std::int32_t to, float* output, typename Chains::Register* x1, typename Chains::Register* y1,
    typename Chains::Register* y2, std::index_sequence<kRegister...> registers) {
  run_chains<Chains, kWarmup>(c, input, segment, from, to, output, x1, y1, y2, registers,
                              std::make_index_sequence<Chains::kWidth>{});
}

// Two steps of one register of chains for run_chains_streamed: staged, its outputs gathered in
// block for stream_line, or stored in the series as run_chains stores them.
template <class Chains, bool kStaged>
[[gnu::always_inline]] inline void streamed_pair(
    const ChainCoefficients<Chains>& c, const ChainAddresses<Chains::kWidth>& at, const float* p,
    std::ptrdiff_t lane, typename Chains::Register& x1, typename Chains::Register& y1,
    typename Chains::Register& y2, float* stage, float (&block)[Chains::kWidth * kLine]) {
  if constexpr (kStaged) {
    // The input's line only: the output's would be read for nothing.
    Chains::prefetch_input(p + lane);
    Chains::staged_pair(c, at, p, x1, y1, y2, stage, block);
  } else {
    Chains::prefetch(p + lane, at.out[0]);
    Chains::template pair<Stores::kAll>(c, at, p, x1, y1, y2);
  }
}

// Every staged chain's line, at its place in the series: line is the first chain's.
template <class Chains, std::size_t kStreamed>
[[gnu::always_inline]] inline void stream_lines(float* line, std::int32_t segment,
                                                float (*stage)[Chains::kWidth * kLine]) {
  for (std::size_t k = 0; k < kStreamed * Chains::kWidth; ++k) {
    Chains::stream_line(line + static_cast<std::ptrdiff_t>(k) * segment,
                        &stage[k / Chains::kWidth][k % Chains::kWidth * kLine]);
  }
}

// streamed_pair for a back end with the pair in three parts: a register not staged runs it as
// run_chains does (dealt_register), first, second, out1 and out2 its own.
template <class Chains, bool kStaged, bool kStorePrevious, bool kLoadNext>
[[gnu::always_inline]] inline void streamed_dealt_pair(
    const ChainCoefficients<Chains>& c, const ChainAddresses<Chains::kWidth>& at, const float* p,
    std::ptrdiff_t lane, typename Chains::Register& x1, typename Chains::Register& y1,
    typename Chains::Register& y2, typename Chains::Register& first,
    typename Chains::Register& second, typename Chains::Register& out1,
    typename Chains::Register& out2, float* stage, float (&block)[Chains::kWidth * kLine]) {
  if constexpr (kStaged) {
    streamed_pair<Chains, true>(c, at, p, lane, x1, y1, y2, stage, block);
  } else {
    Chains::prefetch(p + lane, at.out[0]);
    dealt_register<Chains, Stores::kAll, kStorePrevious, kLoadNext>(c, at, p, x1, y1, y2, first,
                                                                    second, out1, out2);
  }
}

// A turn of every register, the u-th of its line, for run_lines_dealt.
template <class Chains, std::size_t kStreamed, bool kStorePrevious, bool kLoadNext,
          std::size_t... kRegister>
[[gnu::always_inline]] inline void streamed_turn(
    const ChainCoefficients<Chains>& c, const ChainAddresses<Chains::kWidth>& at, std::int32_t u,
    const float** p, typename Chains::Register* x1, typename Chains::Register* y1,
    typename Chains::Register* y2, typename Chains::Register* first,
    typename Chains::Register* second, typename Chains::Register* out1,
    typename Chains::Register* out2, float (*stage)[Chains::kWidth * kLine],
    std::index_sequence<kRegister...> /*registers*/) {
  // As run_chains asks for the lines ahead.
  const std::ptrdiff_t lane = at.lane[static_cast<std::size_t>(u) % Chains::kWidth];
  (streamed_dealt_pair<Chains, (kRegister < kStreamed), kStorePrevious, kLoadNext>(
       c, at, p[kRegister], lane, x1[kRegister], y1[kRegister], y2[kRegister], first[kRegister],
       second[kRegister], out1[kRegister], out2[kRegister],
       &stage[std::min(kRegister, kStreamed - 1)][2 * u],
       stage[std::min(kRegister, kStreamed - 1)]),
   ...);
  ((p[kRegister] += 2), ...);
}

// run_chains_streamed's lines for a back end with the pair in three parts. The registers not
// staged run as run_chains runs them, each turn's loads a turn ahead and its stores a turn behind,
// across the lines: at period 20 and 10^7 elements this ran in 0.85 of the time of their whole
// pairs (medians of nine runs each), at periods 300 and 500 in 0.86. The staged ones keep whole
// pairs, whose outputs must be in the stage before its lines go out. The last turn loads nothing
// (the inputs after it may lie past the series), and its outputs are stored after the loop.
template <class Chains, std::size_t kStreamed, std::size_t... kRegister>
[[gnu::always_inline]] inline void run_lines_dealt(
    const ChainCoefficients<Chains>& c, const ChainAddresses<Chains::kWidth>& at, std::int32_t from,
    std::int32_t to, float* output, std::int32_t segment, const float** p,
    typename Chains::Register* x1, typename Chains::Register* y1, typename Chains::Register* y2,
    float (*stage)[Chains::kWidth * kLine], std::index_sequence<kRegister...> registers) {
  using Register = typename Chains::Register;
  constexpr std::int32_t kTurns = kLine / 2;
  if (from >= to) {
    return;
  }
  Register first[sizeof...(kRegister)];
  Register second[sizeof...(kRegister)];
  // Stored only after a turn has set them, but GCC cannot see that through the first line's test.
  Register out1[sizeof...(kRegister)] = {};
  Register out2[sizeof...(kRegister)] = {};
  ((kRegister < kStreamed ? void()
                          : Chains::deal(at, p[kRegister], first[kRegister], second[kRegister])),
   ...);
  for (std::int32_t t = from; t < to; t += kLine) {
    if (t == from) {
      streamed_turn<Chains, kStreamed, false, true>(c, at, 0, p, x1, y1, y2, first, second, out1,
                                                    out2, stage, registers);
    } else {
      streamed_turn<Chains, kStreamed, true, true>(c, at, 0, p, x1, y1, y2, first, second, out1,
                                                   out2, stage, registers);
    }
    for (std::int32_t u = 1; u < kTurns - 1; ++u) {
      streamed_turn<Chains, kStreamed, true, true>(c, at, u, p, x1, y1, y2, first, second, out1,
                                                   out2, stage, registers);
    }
    if (to - t == kLine) {
      streamed_turn<Chains, kStreamed, true, false>(c, at, kTurns - 1, p, x1, y1, y2, first, second,
                                                    out1, out2, stage, registers);
    } else {
      streamed_turn<Chains, kStreamed, true, true>(c, at, kTurns - 1, p, x1, y1, y2, first, second,
                                                   out1, out2, stage, registers);
    }
    stream_lines<Chains, kStreamed>(output + 2 + t, segment, stage);
  }
  // The last turn's outputs of the registers not staged; the staged ones' are in their lines.
  ((kRegister < kStreamed ? void()
                          : Chains::template store_dealt<Stores::kAll>(
                                at, p[kRegister] - 2, out1[kRegister], out2[kRegister])),
   ...);
}

// Steps [from, to) of every chain, writing every output as run_chains does after the warm-up, but
// some of them past the caches. On a series longer than the caches each store to a line the core
// does not hold reads the line first, so the chains moved half as many bytes again as a copy of
// the series. Here the first Chains::kStreamedRegisters registers of chains gather each chain's
// outputs in a line of its own in stage, and every kLine steps each of those lines goes out whole
// with one non-temporal store, which reads nothing; the other registers store as run_chains does.
// All of them streamed saved the most memory traffic but cost one thread alone more time than
// the reads they saved (docs/bench.md). For back ends with staged_pair: segment and to - from are
// whole lines, and output[2 + from] starts one, so every chain's does; the lines are ordered only
// by the back end's fence(), which the caller runs.
template <class Chains, std::size_t... kRegister, std::size_t... kLane>
[[gnu::always_inline]] inline void run_chains_streamed(
    const Coefficients& c, const float* input, std::int32_t segment, std::int32_t from,
    std::int32_t to, float* output, typename Chains::Register* x1, typename Chains::Register* y1,
    typename Chains::Register* y2, std::index_sequence<kRegister...> /*registers*/,
    std::index_sequence<kLane...> /*lanes*/) {
  using Register = typename Chains::Register;
  constexpr std::int32_t kWidth = Chains::kWidth;
  const ChainCoefficients<Chains> broadcast{Chains::splat(c.half_gain), Chains::splat(c.feedback1),
                                            Chains::splat(c.feedback2)};
  const auto out = static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(output) -
                                               reinterpret_cast<std::uintptr_t>(input));
  const std::ptrdiff_t bytes = static_cast<std::ptrdiff_t>(sizeof(float)) * segment;
  const ChainAddresses<kWidth> at{input,
                                  output,
                                  {(std::ptrdiff_t{kLane} * segment)...},
                                  {(out + std::ptrdiff_t{kLane} * bytes)...}};
  constexpr std::size_t kCount = sizeof...(kRegister);
  constexpr std::size_t kStreamed =
      std::min(kCount, static_cast<std::size_t>(Chains::kStreamedRegisters));
  const float* p[kCount] = {(input + 2 + from + kWidth * std::ptrdiff_t{kRegister} * segment)...};
  Register xa[kCount] = {x1[kRegister]...};
  Register ya[kCount] = {y1[kRegister]...};
  Register yb[kCount] = {y2[kRegister]...};
  alignas(64) float stage[kStreamed][kWidth * kLine];
  if constexpr (kHasDealt<Chains>) {
    run_lines_dealt<Chains, kStreamed>(broadcast, at, from, to, output, segment, p, xa, ya, yb,
                                       stage, std::index_sequence<kRegister...>{});
  } else {
    for (std::int32_t t = from; t < to; t += kLine) {
      for (std::int32_t u = 0; u < kLine / 2; ++u) {
        // As run_chains asks for the lines ahead.
        const std::ptrdiff_t lane = at.lane[static_cast<std::size_t>(u) % kWidth];
        (streamed_pair<Chains, (kRegister < kStreamed)>(
             broadcast, at, p[kRegister], lane, xa[kRegister], ya[kRegister], yb[kRegister],
             &stage[std::min(kRegister, kStreamed - 1)][2 * u],
             stage[std::min(kRegister, kStreamed - 1)]),
         ...);
        ((p[kRegister] += 2), ...);
      }
      stream_lines<Chains, kStreamed>(output + 2 + t, segment, stage);
    }
  }
  ((x1[kRegister] = xa[kRegister], y1[kRegister] = ya[kRegister], y2[kRegister] = yb[kRegister]),
   ...);
}

template <class Chains, std::size_t... kRegister>
[[gnu::always_inline]] inline void run_chains_streamed(
    const Coefficients& c, const float* input, std::int32_t segment, std::int32_t from,
    std::int32_t to, float* output, typename Chains::Register* x1, typename Chains::Register* y1,
    typename Chains::Register* y2, std::index_sequence<kRegister...> registers) {
  run_chains_streamed<Chains>(c, input, segment, from, to, output, x1, y1, y2, registers,
                              std::make_index_sequence<Chains::kWidth>{});
}
