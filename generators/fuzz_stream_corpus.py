#!/usr/bin/python3
"""Writes the stream fuzz target's seed corpus, in the input layout fuzz/fuzz_stream.cpp reads.

    /usr/bin/python3 generators/fuzz_stream_corpus.py [--out DIR]      (DIR: fuzz/corpus_stream)

Each seed is a period and a sequence of operations on one stream: pushes of every size around
elements 0 and 1, in place and apart, peeks, amends (one before any push), save and load, and
damaged images; with special values among the pushed ones. The seeds are committed so that CI
starts from them; DIR holds nothing else, and a file in it that is no seed is removed.
"""
import os
import struct

import common

PUSH, PUSH_IN_PLACE, PEEK, AMEND, RELOAD, DAMAGED = 0, 3, 4, 5, 6, 7

SPECIALS = [0x7FC12345, 0x7F800001, 0xFF800000, 0x00000001, 0x80000000, 0x7F7FFFFF, 0x00800000]


def f32(v):
    return struct.pack("<f", v)


def bits(b):
    return struct.pack("<I", b)


def push(values, in_place=False):
    assert len(values) < 32
    op = (PUSH_IN_PLACE if in_place else PUSH) | (len(values) << 3)
    return bytes([op]) + b"".join(values)


def one(op, value):
    return bytes([op]) + value


def seed(period, *ops):
    return struct.pack("<i", period) + b"".join(ops)


prices = [f32(100.0 + 0.25 * ((i * 7) % 13) - 0.5 * (i % 5)) for i in range(64)]
specials = [bits(b) for b in SPECIALS]

SEEDS = {
    "one-at-a-time": seed(20, *[push([p]) for p in prices[:12]]),
    "sizes-0-1-2-3": seed(14, push([]), push(prices[:1]), push(prices[1:3]), push(prices[3:6], True),
                          push(prices[6:31])),
    "peek-amend": seed(5, one(AMEND, prices[0]), push(prices[:1]), one(PEEK, prices[1]),
                       one(AMEND, prices[2]), push(prices[1:3]), one(AMEND, prices[3]),
                       one(PEEK, prices[4]), push(prices[4:9]), one(AMEND, prices[10])),
    "save-load": seed(30, bytes([RELOAD]), push(prices[:1]), bytes([RELOAD]), push(prices[1:2]),
                      bytes([RELOAD]), push(prices[2:20]), bytes([RELOAD]), push(prices[20:24])),
    "damaged": seed(9, push(prices[:7]), bytes([DAMAGED | (0 << 3)]), bytes([DAMAGED | (15 << 3)]),
                    bytes([DAMAGED | (16 << 3), 3]), bytes([DAMAGED | (31 << 3), 23]),
                    push(prices[7:9])),
    "specials": seed(3, push(specials[:2]), push(specials[2:]), one(AMEND, specials[0]),
                     push(prices[:5]), one(PEEK, specials[1])),
    "period-0": seed(0, push(prices[:10]), one(AMEND, prices[11])),
    "period-negative": seed(-7, push(prices[:20])),
    "period-int32-min": seed(-(2**31), push(prices[:6]), bytes([RELOAD]), push(prices[6:9])),
}


def main():
    common.write_seeds(common.out_dir(os.path.join("fuzz", "corpus_stream"), __doc__), SEEDS)


if __name__ == "__main__":
    main()
