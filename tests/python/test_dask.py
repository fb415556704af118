"""drelk fits through a Dask LocalCluster of 4 worker processes: 2,000 fits
against the serial loop, digit for digit; and a worker process killed
mid-run, whose tasks Dask retries without losing or doubling a result.

Run as: python3 test_dask.py SOURCE_DIR (the module's folder on PYTHONPATH)."""

import os
import signal
import sys
import time
import unittest

SOURCE = sys.argv[1] if len(sys.argv) > 1 else "."
sys.path.insert(0, os.path.join(SOURCE, "examples", "python"))

import dask_fits  # noqa: E402
import drelk  # noqa: E402
from dask.distributed import Client, LocalCluster, as_completed  # noqa: E402


def fit_one(q):
    q = dict(q)
    q.pop("id", None)
    return drelk.fit(**q)


def slow_chunk(chunk):
    # A chunk slow enough that the run lasts while a worker is killed.
    time.sleep(0.2)
    return dask_fits.fit_chunk(chunk)


class Cluster(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cluster = LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                   dashboard_address=None, silence_logs=40)
        cls.client = Client(cls.cluster, timeout=60)
        cls.requests = dask_fits.simulated_requests(2000)
        cls.serial = dask_fits.fit_chunk(cls.requests)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()

    def test_2000_fits_equal_the_serial_loop(self):
        results = dask_fits.run(self.client, self.requests, chunk=50)
        self.assertEqual(len(results), 2000)
        self.assertEqual(results, self.serial)
        self.assertTrue(all(r["status"] == "converged" for r in results))

    def test_client_map_of_fit_gives_the_serial_results(self):
        # One task per fit, the Results themselves pickled back.
        results = self.client.gather(self.client.map(fit_one, self.requests, pure=False))
        self.assertEqual(len(results), 2000)
        self.assertTrue(all(isinstance(r, drelk.Result) for r in results))
        self.assertEqual(results, [fit_one(q) for q in self.requests])

    def test_a_killed_worker_loses_no_result(self):
        chunks = dask_fits.chunks(self.requests[:400], 20)
        futures = self.client.map(slow_chunk, chunks, pure=False)
        pids = self.client.run(os.getpid)
        victim = sorted(pids.values())[0]
        done = 0
        killed = False
        for _ in as_completed(futures):
            done += 1
            if not killed:
                os.kill(victim, signal.SIGKILL)
                killed = True
        self.assertTrue(killed)
        results = [r for part in self.client.gather(futures) for r in part]
        self.assertEqual([r["id"] for r in results], list(range(400)))
        self.assertEqual(results, self.serial[:400])
        # The killed process is gone; its nanny started another.
        self.assertNotIn(victim, self.client.run(os.getpid).values())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
