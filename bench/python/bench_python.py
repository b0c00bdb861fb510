#!/usr/bin/python3
"""What the Python module costs over the stand-in's own run, and what a sweep gains from workers.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python/bench_python.py \
        [--rounds N] [--only run|sweep] [--sweep-frames F]

1. A run from Python against the same run through RunScene, the function `hostsim run` calls,
   with no outputs (writeFiles off) and nothing kept: N pursuers after one moving target
   (scripts/crowd_scene.py), 1,000 pursuers over 1,000 frames and 10,000 over 200, display off.
   Per round, in one process and alternating: the reference
   (hostsim._hostsim.run_without_records); hostsim.run(scene) of a loaded Scene; the same and
   every array and the report read once. The figure is the median wall time over the rounds;
   the ratio is the median's over the reference's median.
2. A sweep of 16 variants of the 1,000-pursuer scene (the pursuers' acceleration limit,
   16 values) on a local cluster of 4 workers against 1 worker: the sweep on a cluster already
   started (hostsim.sweep with its Client), and the whole sweep as the command runs it (the
   cluster started and stopped by hostsim.sweep).

Prints Markdown tables; nothing is asserted.
"""
import argparse
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))

import crowd_scene  # noqa: E402
import hostsim  # noqa: E402
from hostsim import _hostsim  # noqa: E402

# What a run gives to read: every array and the report.
READS = ("positions", "velocities", "speed", "alive", "agent_positions", "agent_velocities",
         "distances", "report")


def median_time(work, rounds):
    times = []
    for _ in range(rounds):
        started = time.perf_counter()
        work()
        times.append(time.perf_counter() - started)
    return statistics.median(times)


def scene_file(folder, n, frames):
    path = os.path.join(folder, f"crowd-pursuit-{n}-{frames}.json")
    with open(path, "w") as f:
        import json
        json.dump(crowd_scene.pursuit(n, frames), f, separators=(",", ":"))
    return path


def bench_run(folder, rounds):
    print("## A run from Python against the same run with no outputs\n")
    print("| Scene | Reference (RunScene, no outputs) | hostsim.run | ratio | "
          "hostsim.run and every array read | ratio | Scene.load |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    breakdown = []
    for n, frames in ((1000, 1000), (10000, 200)):
        path = scene_file(folder, n, frames)
        with open(path, "rb") as f:
            text = f.read()
        scene = hostsim.Scene.load(path)

        def reference():
            code, message, _ = _hostsim.run_without_records(path, text, False)
            assert code == 0, message

        def python_run():
            hostsim.run(scene, display=False)

        def python_arrays():
            run = hostsim.run(scene, display=False)
            for name in READS:
                getattr(run, name)

        # One of each first: the allocator and the caches settle.
        for work in (reference, python_run, python_arrays):
            work()
        samples = {work: [] for work in (reference, python_run, python_arrays)}
        for _ in range(rounds):
            for work in samples:
                started = time.perf_counter()
                work()
                samples[work].append(time.perf_counter() - started)
        # What each array and the report cost when first read, and letting the run go.
        parts = {}
        for _ in range(rounds):
            run = hostsim.run(scene, display=False)
            for name in READS:
                started = time.perf_counter()
                getattr(run, name)
                parts.setdefault(name, []).append(time.perf_counter() - started)
            started = time.perf_counter()
            del run
            parts.setdefault("freeing the run", []).append(time.perf_counter() - started)
        breakdown.append((n, frames, {k: statistics.median(v) for k, v in parts.items()}))
        ref = statistics.median(samples[reference])
        run = statistics.median(samples[python_run])
        arrays = statistics.median(samples[python_arrays])
        load = median_time(lambda: hostsim.Scene.load(path), rounds)
        print(f"| {n:,} pursuers, {frames:,} frames | {ref:.3f} s | {run:.3f} s | "
              f"{run / ref:.3f}x | {arrays:.3f} s | {arrays / ref:.3f}x | {load:.3f} s |")
    print("\nFirst reads, medians in milliseconds:\n")
    names = list(breakdown[0][2])
    print("| Scene | " + " | ".join(names) + " |")
    print("|---|" + "---:|" * len(names))
    for n, frames, parts in breakdown:
        print(f"| {n:,} pursuers, {frames:,} frames | " +
              " | ".join(f"{1000 * parts[k]:.1f}" for k in names) + " |")
    print()


def bench_sweep(folder, rounds, frames):
    from distributed import Client

    print(f"## A sweep of 16 variants, 1,000 pursuers over {frames:,} frames\n")
    path = scene_file(folder, 1000, frames)
    vary = {"nodes.p*.agent.accelLimit": [round(0.05 + 0.01 * i, 2) for i in range(16)]}
    print("| Workers | sweep on a started cluster | whole sweep (cluster started and stopped) "
          "| starting the cluster | stopping it | seconds of the runs, summed |")
    print("|---:|---:|---:|---:|---:|---:|")
    results = {}
    for workers in (1, 4):
        scratch = tempfile.mkdtemp(prefix="hostsim-bench-")
        started = time.perf_counter()
        cluster = hostsim._sweep._local_cluster(workers, scratch)
        client = Client(cluster)
        starting = time.perf_counter() - started
        try:
            hostsim.sweep(path, vary, client=client, display=False, progress=False)  # warm up
            tables = []

            def on_cluster():
                tables.append(hostsim.sweep(path, vary, client=client, display=False,
                                            progress=False))

            started_cluster = median_time(on_cluster, rounds)
        finally:
            started = time.perf_counter()
            client.close()
            cluster.close()
            stopping = time.perf_counter() - started
        whole = median_time(lambda: hostsim.sweep(path, vary, workers=workers,
                                                        display=False, progress=False), rounds)
        summed = statistics.median(t["seconds"].sum() for t in tables)
        failed = [e for t in tables for e in t["error"].dropna()]
        if failed:
            print(f"({len(failed)} variants failed: {failed[0]})")
        results[workers] = (started_cluster, whole)
        print(f"| {workers} | {started_cluster:.3f} s | {whole:.3f} s | {starting:.3f} s | "
              f"{stopping:.3f} s | {summed:.3f} s |")
    print(f"\n4 workers over 1: {results[4][0] / results[1][0]:.3f}x on a started cluster, "
          f"{results[4][1] / results[1][1]:.3f}x for the whole sweep\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", choices=("run", "sweep"))
    parser.add_argument("--sweep-frames", type=int, default=1000)
    args = parser.parse_args()
    print(f"{sys.executable}, {os.cpu_count()} cores, load average "
          f"{' '.join(f'{x:.1f}' for x in os.getloadavg())}, {args.rounds} rounds\n")
    with tempfile.TemporaryDirectory(prefix="hostsim-bench-") as folder:
        if args.only in (None, "run"):
            bench_run(folder, args.rounds)
        if args.only in (None, "sweep"):
            bench_sweep(folder, args.rounds, args.sweep_frames)
    print(f"load average after: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
