// The chains' loop, written once over a back end (chains/common.hpp says what one supplies).
//
// Generic code compiled once per back end, for that back end's instruction set: include it inside
// a namespace of the back end's own, within its target region if it has one, after
// chains/common.hpp and the back end's header. Hence no include guard, and no includes here.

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
  for (; to - t >= 2; t += 2) {
    if constexpr (kHasPair<Chains>) {
      // Each chain reads and writes a stream of its own, more streams than the hardware prefetcher
      // follows on a long series; so each turn asks for the lines ahead of one lane of every
      // register, each lane in turn, a line per lane in kWidth turns.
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
