#!/usr/bin/python3
"""Writes the fuzz target's seed corpus, in the input layout fuzz/fuzz_quorvel.cpp reads.

    /usr/bin/python3 generators/fuzz_corpus.py [--out DIR]      (DIR: fuzz/corpus)

Each seed carries special values the filter has to get through: NaN payloads, a signalling NaN,
infinities, subnormals, signed zeros, and the periods and counts at the edges of int32. Run it
again after changing the layout; the seeds are committed so that CI starts from them. The seeds
are raw inputs, so they carry no stamp; DIR holds nothing else, and a file in it that is no seed
is removed.
"""
import os
import struct

import common

SEPARATE, SAME, OUTPUT_AHEAD, OUTPUT_BEHIND = range(4)

# MXCSR values a host may run with.
DEFAULT = 0x1F80
TOWARD_ZERO = 0x7F80
UPWARD = 0x5F80
DOWNWARD = 0x3F80
FTZ_DAZ = 0x9FC0
UNMASKED = 0x0000  # every exception traps
UNMASKED_FLAGGED = 0x003F  # every exception traps, every flag already raised
UNMASKED_FTZ_UP = 0xC040
MISALIGNED_MASK = 0x20000  # AMD's misaligned-exception mask, on CPUs with misaligned SSE

QNAN_PAYLOAD = 0x7FC12345
SNAN = 0x7F800001
NEG_NAN = 0xFFC00001
INF = 0x7F800000
NEG_INF = 0xFF800000
MIN_SUBNORMAL = 0x00000001
NEG_MAX_SUBNORMAL = 0x807FFFFF
MIN_NORMAL = 0x00800000
NEG_ZERO = 0x80000000
MAX_FLOAT = 0x7F7FFFFF
INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1


def bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def seed(period, count, elements, layout=SEPARATE, distance=1, mxcsr=DEFAULT):
    """mxcsr may carry bits 16-18; the target drops those this CPU lacks."""
    mode = layout | ((distance - 1) << 2) | ((mxcsr >> 16) << 5)
    mxcsr &= 0xFFFF
    head = struct.pack("<BiiH", mode, period, count, mxcsr)
    return head + b"".join(struct.pack("<I", e) for e in elements)


ramp = [bits(float(k)) for k in range(1, 17)]
prices = [bits(100.0 + 0.25 * ((k * 7) % 11)) for k in range(24)]
specials = [QNAN_PAYLOAD, SNAN, bits(1.0), NEG_NAN, bits(2.0), bits(3.0), INF, bits(4.0)]
tiny = [MIN_SUBNORMAL, NEG_MAX_SUBNORMAL, MIN_NORMAL, MIN_SUBNORMAL, 0, NEG_ZERO, MIN_SUBNORMAL, MIN_NORMAL]


def walk(n, seed_value):
    """A price-like random walk, from a fixed linear congruential generator."""
    x, level, out = seed_value, 100.0, []
    for _ in range(n):
        x = (x * 1103515245 + 12345) % 2**31
        level += ((x >> 16) % 201 - 100) / 256.0
        out.append(bits(level))
    return out


def scattered(elements, every, values):
    """elements with values put in turn at every every-th place."""
    out = list(elements)
    for k, at in enumerate(range(every // 2, len(out), every)):
        out[at] = values[k % len(values)]
    return out


# Just long enough for the library to split the series into independent chains and repair them
# (longer seeds slow the fuzzer down and reach nothing more): a walk, one with specials all through
# it and a NaN near the end, a ringing that no chain started from the zeros ever meets, and one
# under a host's hostile settings.
long_walk = walk(2400, 1)
long_specials = scattered(walk(2500, 2), 211, [MIN_SUBNORMAL, NEG_ZERO, 0, MAX_FLOAT, bits(-3.0e38),
                                               NEG_MAX_SUBNORMAL, MIN_NORMAL])
long_specials[-7] = QNAN_PAYLOAD
ringing = [bits(1.0), bits(1.0)] + [0] * 3600

SEEDS = {
    "ramp-period-20": seed(20, 16, ramp),
    "prices-period-1": seed(1, 24, prices),
    "prices-period-2-upward": seed(2, 24, prices, mxcsr=UPWARD),
    "nan-payloads-first": seed(10, 8, specials),
    "snan-in-place": seed(10, 8, [SNAN, QNAN_PAYLOAD] + ramp[:6], layout=SAME),
    "nan-later": seed(5, 10, ramp[:6] + [NEG_NAN] + ramp[:3]),
    "infinities": seed(7, 6, [INF, NEG_INF, INF, bits(1.0), NEG_INF, MAX_FLOAT]),
    "overflow-to-infinity": seed(-3, 12, [MAX_FLOAT, bits(-3.0e38)] * 6),
    "subnormals-ftz-daz": seed(3, 8, tiny, mxcsr=FTZ_DAZ),
    "subnormals-toward-zero": seed(3, 8, tiny, mxcsr=TOWARD_ZERO),
    "negative-zeros": seed(14, 8, [NEG_ZERO] * 8),
    "period-0-unmasked": seed(0, 6, ramp[:6], mxcsr=UNMASKED),
    "period-0-flagged": seed(0, 6, ramp[:6], mxcsr=UNMASKED_FLAGGED),
    "period-minus-1": seed(-1, 10, prices[:10], mxcsr=DOWNWARD),
    "period-minus-20-unmasked": seed(-20, 16, ramp, mxcsr=UNMASKED_FTZ_UP),
    "period-1e9": seed(10**9, 8, prices[:8]),
    "period-minus-1e9": seed(-(10**9), 8, prices[:8]),
    "period-int32-max": seed(INT32_MAX, 8, ramp[:8], mxcsr=UNMASKED),
    "period-int32-min": seed(INT32_MIN, 8, ramp[:8], mxcsr=UNMASKED),
    "count-1": seed(20, 1, [QNAN_PAYLOAD]),
    "count-2": seed(20, 2, [SNAN, NEG_ZERO]),
    "count-3-in-place": seed(20, 3, ramp[:3], layout=SAME),
    "count-0": seed(20, 0, ramp[:4], mxcsr=UNMASKED),
    "count-minus-1": seed(0, -1, [], mxcsr=UNMASKED_FLAGGED),
    "count-int32-min": seed(INT32_MIN, INT32_MIN, ramp[:2]),
    "count-int32-max": seed(30, INT32_MAX, ramp),
    "output-ahead-1": seed(8, 12, prices[:12], layout=OUTPUT_AHEAD, distance=1),
    "output-ahead-3": seed(8, 12, prices[:12], layout=OUTPUT_AHEAD, distance=3),
    "output-behind-1": seed(8, 12, prices[:12], layout=OUTPUT_BEHIND, distance=1),
    "output-behind-2-unmasked": seed(8, 12, specials + prices[:4], layout=OUTPUT_BEHIND, distance=2, mxcsr=UNMASKED),
    "misaligned-mask": seed(20, 8, prices[:8], mxcsr=DEFAULT | MISALIGNED_MASK),
    "misaligned-mask-toward-zero": seed(20, 8, prices[:8], mxcsr=TOWARD_ZERO | MISALIGNED_MASK),
    "adjacent-arrays": seed(8, 8, prices[:8], layout=OUTPUT_AHEAD, distance=8),
    "long-walk-period-5": seed(5, len(long_walk), long_walk),
    "long-specials-period-10": seed(10, len(long_specials), long_specials),
    "long-ringing-period-20": seed(20, len(ringing), ringing),
    "long-walk-unmasked-ftz": seed(3, len(long_walk), long_walk, mxcsr=UNMASKED_FTZ_UP),
}


def main():
    common.write_seeds(common.out_dir(os.path.join("fuzz", "corpus"), __doc__), SEEDS)


if __name__ == "__main__":
    main()
