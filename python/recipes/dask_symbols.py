"""Many symbols' price series filtered on a Dask cluster, one symbol's whole series at a time.

    python3 dask_symbols.py 'prices-*.csv' filtered.csv                  # worker processes here
    python3 dask_symbols.py 'prices-*.csv' filtered.csv --scheduler tcp://scheduler:8786

The CSV files hold one row per symbol and time, with columns symbol, time and close, in any
order. The filter runs along each symbol's series in time order, so the data set is partitioned
by symbol first: after set_index("symbol") every symbol lies whole in one partition. Each worker
process imports quorvel and loads the library from its own installed wheel; nothing of ours runs
the cluster. On a real cluster every worker's environment needs the wheel installed (pip install
--no-index quorvel-*.whl) and the input on storage every worker can read.
"""

import argparse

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


def main() -> None:
    from distributed import Client, LocalCluster

    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("source", help="CSV file or glob with columns symbol, time, close")
    parser.add_argument("target", help="CSV file to write, with a column filtered")
    parser.add_argument("--period", type=int, default=20)
    parser.add_argument("--scheduler", help="a running cluster's scheduler; default: a LocalCluster")
    parser.add_argument("--workers", type=int, help="worker processes of the LocalCluster")
    args = parser.parse_args()

    cluster = None
    if not args.scheduler:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
    with Client(args.scheduler or cluster) as client:
        # round_trip: the decimal digits parsed to the nearest double, as Python's float() does;
        # pandas' default parser may be one unit in the last place off.
        prices = dd.read_csv(args.source, float_precision="round_trip").set_index("symbol")
        result = filter_symbols(prices, args.period).compute()
        # pandas writes each value's shortest decimal that reads back to the same bits.
        result.to_csv(args.target)
        print(f"{len(result)} rows of {result.index.nunique()} symbols on "
              f"{len(client.scheduler_info()['workers'])} workers into {args.target}")
    if cluster is not None:
        cluster.close()


if __name__ == "__main__":
    main()
