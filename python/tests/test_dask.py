"""The Dask recipe on a LocalCluster of worker processes gives the local call's bits."""

import os
import runpy

import numpy as np
import pandas as pd
from distributed import Client, LocalCluster
import dask.dataframe as dd

import quorvel
from conftest import REPO
from helpers import assert_same_bits

recipe = runpy.run_path(str(REPO / "python" / "recipes" / "dask_symbols.py"))


def symbols():
    """Twelve symbols' series of unequal lengths, rows shuffled as a data set might come."""
    table = np.loadtxt(REPO / "data" / "eu-stock-markets.csv", delimiter=",", skiprows=1)
    frames = []
    for k in range(12):
        close = table[: 400 + 37 * k, 1 + k % 4] * (1 + k / 10)
        frames.append(pd.DataFrame({"symbol": f"S{k:02d}", "time": table[: len(close), 0], "close": close}))
    return pd.concat(frames).sample(frac=1.0, random_state=7).reset_index(drop=True)


def test_recipe_on_worker_processes_matches_local_call():
    prices = symbols()
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        # Each worker is a process of its own that loaded the library itself.
        loaded = client.run(lambda: (os.getpid(), str(quorvel.load().path)))
        assert len(loaded) == 2 and all(pid != os.getpid() for pid, _ in loaded.values())
        data = dd.from_pandas(prices, npartitions=4).set_index("symbol")
        result = recipe["filter_symbols"](data, 20).compute()
    assert sorted(result.index.unique()) == sorted(prices["symbol"].unique())
    for symbol, rows in prices.groupby("symbol"):
        local = quorvel.filter(rows.sort_values("time")["close"].to_numpy(), 20)
        got = result.loc[[symbol]].sort_values("time")
        assert np.array_equal(got["close"].to_numpy(), rows.sort_values("time")["close"].to_numpy())
        assert_same_bits(got["filtered"].to_numpy(), local)
