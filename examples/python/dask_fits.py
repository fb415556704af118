"""Many drelk fits on a Dask cluster, gathered as a table and JSON Lines.

    python3 examples/python/dask_fits.py [--scheduler ADDRESS] [--fits N]
                                         [--chunk K] [--out results.jsonl]

Without --scheduler a LocalCluster of 4 worker processes starts on this
machine (and stops at the end); with it, the fits go to the scheduler of
an existing cluster (e.g. tcp://10.0.0.5:8786), whose workers need drelk
importable. The requests are simulated here: one straight-line
calibration per data set, with errors in both variables. Each Dask task
fits a chunk of K requests, so that a task costs well above Dask's own
per-task overhead.
"""

import argparse
import json
import sys

import numpy as np

import drelk


def simulated_requests(n, seed=1):
    """n straight-line requests with errors in x and y."""
    rng = np.random.default_rng(seed)
    requests = []
    for k in range(n):
        x_true = np.linspace(1.0, 10.0, 20)
        sx = np.full(20, 0.05)
        sy = np.full(20, 0.1)
        a, b = rng.uniform(-1, 1), rng.uniform(0.5, 2)
        x = x_true + rng.normal(0, sx)
        y = a + b * x_true + rng.normal(0, sy)
        # NumPy arrays travel to the workers as raw buffers, far faster
        # than lists of Python floats.
        requests.append({"id": k, "x": x, "y": y, "sx": sx, "sy": sy, "model": "line",
                         "start": {"A1": 0.1, "A2": 1.0}})
    return requests


def fit_chunk(chunk):
    """Fits one chunk of requests; the results as plain dicts (picklable)."""
    out = []
    for q in chunk:
        q = dict(q)
        ident = q.pop("id", None)
        r = drelk.fit(**q)
        out.append({"id": ident, "status": r.status, "params": r.params, "sd": r.sd,
                    "s": r.s, "sf": r.sf, "iterations": r.iterations,
                    "warnings": [w["check"] for w in r.warnings]})
    return out


def chunks(seq, k):
    return [seq[i:i + k] for i in range(0, len(seq), k)]


def run(client, requests, chunk=50):
    """Maps fit_chunk over the chunks on the cluster; results in input order."""
    futures = client.map(fit_chunk, chunks(requests, chunk), pure=False)
    results = []
    for part in client.gather(futures):
        results.extend(part)
    return results


def table(results):
    """A pandas DataFrame when pandas is there, else a dict of lists."""
    rows = [{"id": r["id"], "status": r["status"], "s": r["s"],
             **{"%s" % n: v for n, v in r["params"].items()},
             **{"sd_%s" % n: v for n, v in r["sd"].items()}} for r in results]
    try:
        import pandas
        return pandas.DataFrame(rows)
    except ImportError:
        return {k: [row.get(k) for row in rows] for k in (rows[0] if rows else {})}


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--scheduler", help="address of an existing Dask scheduler")
    p.add_argument("--fits", type=int, default=2000)
    p.add_argument("--chunk", type=int, default=50)
    p.add_argument("--out", default="results.jsonl")
    a = p.parse_args(argv)

    from dask.distributed import Client, LocalCluster
    cluster = None
    if a.scheduler:
        client = Client(a.scheduler)
    else:
        cluster = LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        results = run(client, simulated_requests(a.fits), a.chunk)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    with open(a.out, "w") as f:
        for r in results:
            f.write(json.dumps(r) + "\n")
    print(table(results))
    converged = sum(r["status"] == "converged" for r in results)
    print("%d fits, %d converged; results in %s" % (len(results), converged, a.out))
    return 0 if converged == len(results) else 1


if __name__ == "__main__":
    sys.exit(main())
