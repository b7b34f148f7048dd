"""Many symbols' price series filtered on a Dask cluster, one symbol's whole series at a time.

    python3 dask_symbols.py prices.parquet            # a LocalCluster of worker processes here
    python3 dask_symbols.py prices.parquet tcp://scheduler:8786   # the same code on a cluster

prices has one row per symbol and time, with columns symbol, time and close. The filter runs
along each symbol's series in time order, so the data set is partitioned by symbol first: after
set_index("symbol") every symbol lies whole in one partition. Each worker process imports quorvel
and loads the library from its own installed wheel; nothing of ours runs the cluster.
"""

import sys

import dask.dataframe as dd
import numpy as np
import pandas as pd

import quorvel


def filter_partition(part: pd.DataFrame, period: int) -> pd.DataFrame:
    """One partition: each symbol's rows in time order, with the filtered close beside the close."""
    part = part.reset_index().sort_values(["symbol", "time"], kind="stable")
    filtered = np.empty(len(part), np.float32)
    start = 0
    for _, group in part.groupby("symbol", sort=False):
        filtered[start:start + len(group)] = quorvel.filter(group["close"].to_numpy(), period)
        start += len(group)
    return part.assign(filtered=filtered).set_index("symbol")


def filter_symbols(prices: dd.DataFrame, period: int) -> dd.DataFrame:
    """prices partitioned by symbol (index "symbol"), each symbol's series filtered at period."""
    meta = prices._meta.reset_index().assign(filtered=np.float32()).set_index("symbol")
    return prices.map_partitions(filter_partition, period, meta=meta)


def main(path: str, scheduler: str = "") -> None:
    from distributed import Client, LocalCluster

    cluster = None if scheduler else LocalCluster(processes=True, dashboard_address=None)
    with Client(scheduler or cluster) as client:
        prices = dd.read_parquet(path).set_index("symbol")
        result = filter_symbols(prices, period=20).compute()
        print(result.groupby(level=0).tail(1))
        print(f"{len(result)} rows on {len(client.scheduler_info()['workers'])} workers")
    if cluster is not None:
        cluster.close()


if __name__ == "__main__":
    main(*sys.argv[1:])
