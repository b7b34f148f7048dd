"""The Dask recipe on a LocalCluster of worker processes gives the local call's bits."""

import os
import runpy
import subprocess
import sys

import dask.dataframe as dd
import numpy as np
import pandas as pd
from distributed import Client, LocalCluster

import quorvel
from conftest import REPO
from helpers import assert_same_bits

RECIPE = REPO / "python" / "recipes" / "dask_symbols.py"


def symbols():
    """Twelve symbols' series of unequal lengths, rows shuffled as a data set might come."""
    table = np.loadtxt(REPO / "data" / "eu-stock-markets.csv", delimiter=",", skiprows=1)
    frames = []
    for k in range(12):
        close = table[: 400 + 37 * k, 1 + k % 4] * (1 + k / 10)
        frames.append(pd.DataFrame({"symbol": f"S{k:02d}", "time": table[: len(close), 0], "close": close}))
    return pd.concat(frames).sample(frac=1.0, random_state=7).reset_index(drop=True)


def assert_local_bits(prices, result):
    assert sorted(result.index.unique()) == sorted(prices["symbol"].unique())
    for symbol, rows in prices.groupby("symbol"):
        series = rows.sort_values("time")["close"].to_numpy()
        got = result.loc[[symbol]].sort_values("time")
        assert np.array_equal(got["close"].to_numpy(), series)
        assert_same_bits(got["filtered"].to_numpy(np.float32), quorvel.filter(series, 20))


def test_recipe_on_worker_processes_matches_local_call():
    recipe = runpy.run_path(str(RECIPE))
    prices = symbols()
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        # Each worker is a process of its own that loaded the library itself.
        loaded = client.run(lambda: (os.getpid(), str(quorvel.load().path)))
        assert len(loaded) == 2 and all(pid != os.getpid() for pid, _ in loaded.values())
        data = dd.from_pandas(prices, npartitions=4).set_index("symbol")
        result = recipe["filter_symbols"](data, 20).compute()
    assert_local_bits(prices, result)


def test_recipe_as_a_command(tmp_path):
    # As the docs run it: CSV files in, a CSV file out, its own LocalCluster.
    prices = symbols()
    for part, rows in enumerate(np.array_split(prices, 3)):
        rows.to_csv(tmp_path / f"prices-{part}.csv", index=False, float_format="%.17g")
    target = tmp_path / "filtered.csv"
    done = subprocess.run([sys.executable, str(RECIPE), str(tmp_path / "prices-*.csv"), str(target),
                           "--workers", "2"], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "on 2 workers" in done.stdout
    assert_local_bits(prices, pd.read_csv(target, index_col="symbol", float_precision="round_trip"))
