#!/usr/bin/python3
"""Checks what docs/hosts.md says of the magnitude response drawn in docs/response.png, on the
impulse response the built library produces, at the periods drawn there:

    /usr/bin/python3 tests/docs/check_response.py LIBRARY

gain 1 at zero frequency and never above it; -3 dB close to 1 / period; then about 40 dB a decade
(12 dB an octave, measured from 2 / period where the octave, or the decade, stays well below
Nyquist, whose own zero steepens the fall); a zero at the Nyquist frequency. It prints each
period's figures.
"""

import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))
import quorvel  # noqa: E402

PERIODS = (5, 10, 20, 50, 200)  # as docs/pictures.py draws them
LENGTH = 1 << 16


def main():
    library = quorvel.load(sys.argv[1])
    frequencies = np.fft.rfftfreq(LENGTH)
    wrong = []
    for period in PERIODS:
        # The impulse at element 2, where the filter starts from rest: output[2 + n] is h[n].
        impulse = np.zeros(LENGTH + 2, dtype=np.float32)
        impulse[2] = 1.0
        h = library.filter(impulse, period)[2:].astype(np.float64)
        magnitude = np.abs(np.fft.rfft(h))
        decibels = 20.0 * np.log10(np.maximum(magnitude, 1e-300))
        at = lambda f: np.interp(f, frequencies, decibels)  # noqa: E731
        cutoff = frequencies[np.argmax(magnitude < 10.0 ** (-3.0 / 20.0))] * period
        octave = at(2.0 / period) - at(4.0 / period) if 4.0 / period <= 0.25 else None
        decade = at(2.0 / period) - at(20.0 / period) if 20.0 / period <= 0.25 else None
        print("period %3d: |H(0)| %.7f, largest |H| %.7f, -3 dB at %.3f / period, %s, "
              "Nyquist %.0f dB" % (period, magnitude[0], magnitude.max(), cutoff,
                                   "%.1f dB an octave" % octave if octave else "octave too near Nyquist",
                                   decibels[-1]) + (", %.1f dB a decade" % decade if decade else ""))
        checks = [
            (abs(magnitude[0] - 1.0) < 1e-5, "gain at zero frequency not 1"),
            (magnitude.max() < 1.0 + 1e-6, "gain above 1"),
            (0.85 < cutoff < 1.15, "-3 dB not close to 1 / period"),
            (octave is None or 11.0 < octave < 13.0, "not about 12 dB an octave"),
            (decade is None or 36.0 < decade < 44.0, "not about 40 dB a decade"),
            (decibels[-1] < -100.0, "no zero at Nyquist"),
        ]
        wrong += ["period %d: %s" % (period, what) for ok, what in checks if not ok]
    if wrong:
        raise SystemExit("docs/hosts.md's description of the response does not hold:\n  "
                         + "\n  ".join(wrong))


if __name__ == "__main__":
    main()
