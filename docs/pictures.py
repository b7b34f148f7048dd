#!/usr/bin/python3
"""Draws the README's pictures with the built library, through the Python module:

  docs/prices.png    the DAX closes of data/eu-stock-markets.csv, filtered at two periods
  docs/response.png  the magnitude response |H(e^jw)| for a few periods, from the FFT of the
                     impulse response the library produces

  /usr/bin/python3 docs/pictures.py [--library PATH] [--out DIR]

Without --library, the module's own search applies (QUORVEL_LIBRARY, then the build trees).
"""

import argparse
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "python"))
import quorvel  # noqa: E402

PRICE_PERIODS = (20, 100)
RESPONSE_PERIODS = (5, 10, 20, 50, 200)
IMPULSE_LENGTH = 1 << 16
# The figures' look, fixed so that a rerun changes no pixel unless the data does.
STYLE = {"figure.dpi": 100, "savefig.dpi": 100, "font.size": 10, "svg.hashsalt": "quorvel"}


def draw_prices(library, out):
    table = np.genfromtxt(REPO / "data" / "eu-stock-markets.csv", delimiter=",", names=True)
    years, dax = table["t"], table["DAX"].astype(np.float32)
    filtered = {period: library.filter(dax, period) for period in PRICE_PERIODS}

    fig, (whole, detail) = plt.subplots(2, 1, figsize=(9, 6.5), height_ratios=(3, 2))
    last_year = years >= years[-1] - 1.0
    for axis, keep in ((whole, slice(None)), (detail, last_year)):
        axis.plot(years[keep], dax[keep], color="0.65", lw=0.8, label="DAX close")
        for period, colour in zip(PRICE_PERIODS, ("tab:blue", "tab:red")):
            axis.plot(years[keep], filtered[period][keep], color=colour, lw=1.4, label=f"Quorvel, period {period}")
        axis.grid(alpha=0.3)
        axis.set_ylabel("index points")
    whole.set_title("DAX daily closes, 1991 to 1998, through the two-pole low-pass filter")
    whole.legend(loc="upper left")
    detail.set_title("The last year: the longer period is smoother and lags further", fontsize=9)
    detail.set_xlabel("year (260 business days a year)")
    fig.tight_layout()
    fig.savefig(out / "prices.png")
    plt.close(fig)


def impulse_response(library, period):
    # Elements 0 and 1 are copied rather than filtered, so the impulse goes in at element 2, where
    # the filter starts from rest: output[2 + n] is then h[n].
    impulse = np.zeros(IMPULSE_LENGTH + 2, dtype=np.float32)
    impulse[2] = 1.0
    return library.filter(impulse, period)[2:].astype(np.float64)


def draw_response(library, out):
    fig, axis = plt.subplots(figsize=(9, 5))
    frequencies = np.fft.rfftfreq(IMPULSE_LENGTH)  # cycles per sample
    colours = plt.get_cmap("viridis")(np.linspace(0.0, 0.85, len(RESPONSE_PERIODS)))
    for period, colour in zip(RESPONSE_PERIODS, colours):
        magnitude = np.abs(np.fft.rfft(impulse_response(library, period)))
        with np.errstate(divide="ignore"):
            decibels = 20.0 * np.log10(magnitude)
        axis.semilogx(frequencies[1:], decibels[1:], color=colour, lw=1.6, label=f"period {period}")
        axis.axvline(1.0 / period, color=colour, lw=0.8, ls=":")
    axis.axhline(-3.0, color="0.5", lw=0.8, ls="--")
    axis.text(1.2e-3, -2.2, "−3 dB", color="0.4", fontsize=8)
    axis.set_xlim(1e-3, 0.5)
    axis.set_ylim(-80, 6)
    axis.set_xlabel("frequency (cycles per sample); dotted lines at 1 / period")
    axis.set_ylabel(r"$|H(e^{j\omega})|$ (dB)")
    axis.set_title("Magnitude response, from the FFT of the library's impulse response")
    axis.grid(alpha=0.3, which="both")
    axis.legend(loc="lower left")
    fig.tight_layout()
    fig.savefig(out / "response.png")
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", type=Path, help="the built library (default: the module's search)")
    parser.add_argument("--out", type=Path, default=REPO / "docs", help="where the PNGs go (default: docs/)")
    args = parser.parse_args()
    library = quorvel.load(args.library)
    args.out.mkdir(parents=True, exist_ok=True)
    plt.rcParams.update(STYLE)
    draw_prices(library, args.out)
    draw_response(library, args.out)
    print(f"pictures from {library.path} in {args.out}")


if __name__ == "__main__":
    main()
