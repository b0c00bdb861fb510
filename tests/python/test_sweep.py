"""Sweeps on Dask: a row per variant, equal to the same variants run alone; on a local cluster
and on a scheduler and workers started as separate processes, as on a cluster of machines."""

import json
import math
import os
import subprocess
import sys
import time

import pandas as pd
import pytest

import hostsim
from conftest import EXAMPLES, TOOL, listening_addresses

VARY = {"nodes.hunter*.agent.speedLimit": [1.2, 1.8, 2.4, 3.0],
        "nodes.wing*.agent.accelLimit": [0.1, 0.25]}
FIGURE_NAMES = [name for name, _ in hostsim.FIGURES]


def short_demo():
    scene = hostsim.Scene.load(EXAMPLES / "demo.json")
    scene["frames.end"] = 200
    return scene


def single_runs(scene, vary):
    """The figures of each variant run alone, in this process."""
    rows = []
    for values in hostsim._sweep.variants(vary):
        variant = scene.copy()
        for path, value in values.items():
            variant[path] = value
        rows.append(hostsim.figures(hostsim.run(variant).report))
    return rows


def same_figures(table, rows):
    assert len(table) == len(rows)
    for (_, got), expected in zip(table.iterrows(), rows):
        for name in FIGURE_NAMES:
            a, b = got[name], expected[name]
            assert (math.isnan(a) and math.isnan(b)) or a == b, (name, a, b)
        assert pd.isna(got["error"])


NAN = float("nan")


def follower(samples, mean, share):
    return {"samples": samples, "meanDistance": mean, "shareWithin1": share}


def pursuer(closest, first):
    return {"closestApproach": closest, "firstFrameWithin1": first}


# Hand-made reports and their figures worked out by hand, in FIGURES' order: followers,
# mean_distance, p95_distance, share_within_1, pursuers, pursuers_within_1,
# median_first_within_1, closest_approach.
FIGURE_CASES = [
    ("nothing measured", {"followers": [], "pursuers": []},
     [0, NAN, NAN, NAN, 0, 0, NAN, NAN]),
    ("followers with no samples only", {"followers": [follower(0, 0.0, 0.0)] * 3, "pursuers": []},
     [0, NAN, NAN, NAN, 0, 0, NAN, NAN]),
    # The unmeasured follower is left out of every figure; the mean is over followers, the share
    # over all their frames (3 of 4 and 1 of 3 frames: 4 of 7, not the shares' mean 0.54...).
    ("an unmeasured follower left out",
     {"followers": [follower(4, 0.5, 0.75), follower(0, 100.0, 0.0), follower(3, 2.0, 0.333333)],
      "pursuers": []},
     [2, 1.25, 2.0, 4 / 7, 0, 0, NAN, NAN]),
    # Nearest rank over 20: the 19th smallest of 1..20 (given largest first).
    ("p95 of twenty followers",
     {"followers": [follower(2, float(k), 0.5) for k in range(20, 0, -1)], "pursuers": []},
     [20, 10.5, 19.0, 0.5, 0, 0, NAN, NAN]),
    # Over 21, the 20th smallest (ceil(19.95) = 20); over one, that one.
    ("p95 of twenty-one followers",
     {"followers": [follower(1, float(k), 1.0) for k in range(1, 22)], "pursuers": []},
     [21, 11.0, 20.0, 1.0, 0, 0, NAN, NAN]),
    ("p95 of one follower", {"followers": [follower(5, 0.25, 0.4)], "pursuers": []},
     [1, 0.25, 0.25, 0.4, 0, 0, NAN, NAN]),
    # Three came within 1 unit (frames 40, 10, 25: the median is 25); the one with no target
    # counts nowhere, the one that never came only among those with a target.
    ("an odd number within 1 unit",
     {"followers": [],
      "pursuers": [pursuer(0.5, 40), pursuer(3.0, None), pursuer(None, None), pursuer(0.25, 10),
                   pursuer(0.75, 25)]},
     [0, NAN, NAN, NAN, 4, 3, 25.0, 0.25]),
    # 12, 21, 30, 50: the mean of the middle two, (21 + 30) / 2.
    ("an even number within 1 unit",
     {"followers": [],
      "pursuers": [pursuer(0.5, 30), pursuer(0.125, 12), pursuer(0.75, 21), pursuer(0.5, 50)]},
     [0, NAN, NAN, NAN, 4, 4, 25.5, 0.125]),
    ("none within 1 unit",
     {"followers": [follower(2, 3.5, 0.0)], "pursuers": [pursuer(2.0, None), pursuer(1.5, None)]},
     [1, 3.5, 3.5, 0.0, 2, 0, NAN, 1.5]),
]


@pytest.mark.parametrize("report, expected", [c[1:] for c in FIGURE_CASES],
                         ids=[c[0] for c in FIGURE_CASES])
def test_figures_of_a_report(report, expected):
    got = hostsim.figures(report)
    assert list(got) == FIGURE_NAMES
    for name, want in zip(FIGURE_NAMES, expected):
        value = got[name]
        assert math.isnan(value) if math.isnan(want) else value == want, (name, value, want)


@pytest.mark.timeout(300)
def test_eight_variants_on_two_local_workers_equal_eight_single_runs(tmp_path):
    scene = short_demo()
    # While the cluster runs, every server of it listens on 127.0.0.1 alone.
    import threading
    seen = []
    stop_looking = threading.Event()

    def look():
        while not stop_looking.wait(0.2):
            seen.append(listening_addresses([os.getpid()]))

    looking = threading.Thread(target=look)
    looking.start()
    try:
        table = hostsim.sweep(scene, VARY, workers=2, out=tmp_path, progress=False)
    finally:
        stop_looking.set()
        looking.join()
    assert set().union(*seen) == {"127.0.0.1"}
    assert list(table.columns) == ["variant", *VARY, *FIGURE_NAMES, "seconds", "error"]
    assert list(table["variant"]) == list(range(1, 9))
    assert list(table["nodes.hunter*.agent.speedLimit"]) == [1.2] * 2 + [1.8] * 2 + \
        [2.4] * 2 + [3.0] * 2
    same_figures(table, single_runs(scene, VARY))
    # The file holds the same table, every float read back to the same bits.
    written = pd.read_csv(tmp_path / "sweep.csv", float_precision="round_trip")
    pd.testing.assert_frame_equal(written.drop(columns="error"), table.drop(columns="error"),
                                  check_dtype=False, check_exact=True)
    assert (tmp_path / "sweep.svg").read_text().startswith("<?xml")
    # The varied parameters do change the figures.
    assert table["closest_approach"].nunique() > 1 and table["mean_distance"].nunique() == 2


@pytest.mark.timeout(300)
def test_a_failed_variant_is_a_row_with_its_message(tmp_path):
    scene = short_demo()
    table = hostsim.sweep(scene, {"nodes.hunterA.agent.speedLimit": [-1, 1.8]}, workers=1,
                          out=tmp_path, keep_runs=True, progress=False)
    # The variant's scene came from the file: its message names it.
    assert table["error"][0].startswith(
        f"{EXAMPLES / 'demo.json'}: /nodes/10/agent/speedLimit: expected")
    assert all(math.isnan(table[name][0]) for name in FIGURE_NAMES)
    assert pd.isna(table["error"][1]) and table["pursuers"][1] == 3
    # Only the variant that ran left its outputs.
    assert sorted(os.listdir(tmp_path / "runs")) == ["2"]
    assert "demo.csv" in os.listdir(tmp_path / "runs" / "2")


def test_bad_sweeps_are_refused_before_any_variant_runs(tmp_path):
    scene = short_demo()
    # Before the output folder is made.
    with pytest.raises(hostsim.UsageError, match="--workers 0: expected a number of workers"):
        hostsim.sweep(scene, {"frames.end": [100]}, workers=0, out=tmp_path / "out",
                      progress=False)
    assert not (tmp_path / "out").exists()
    with pytest.raises(hostsim.PathError, match="has no entry named 'wolf'"):
        hostsim.sweep(scene, {"nodes.wolf.agent.speedLimit": [1, 2]}, progress=False)
    with pytest.raises(hostsim.UsageError, match="expected a list of values"):
        hostsim.sweep(scene, {"frames.end": 100}, progress=False)
    with pytest.raises(hostsim.UsageError, match="expected at least one PATH"):
        hostsim.sweep(scene, {}, progress=False)
    with pytest.raises(hostsim.UsageError, match="--keep-runs: expected an output folder"):
        hostsim.sweep(scene, {"frames.end": [100]}, keep_runs=True, progress=False)


def sweep_command(*args, timeout=240, **kw):
    return subprocess.run([str(TOOL), "sweep", *map(str, args)], capture_output=True, text=True, timeout=timeout,
                          **kw)


@pytest.mark.timeout(300)
def test_the_tools_sweep_command(tmp_path):
    scene = tmp_path / "demo.json"
    scene.write_text(short_demo().to_json())
    done = sweep_command(scene, "--vary", "nodes.hunter*.agent.speedLimit=1.2,1.8,2.4",
                         "--vary", "behaviors.chase.params.targetColor=[1,0,0],[0,0.5,1]",
                         "--workers", "2",
                         "--out", tmp_path / "out", "--no-display")
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[0] == "6 variants, 0 failed"
    progress = [line for line in done.stderr.splitlines() if line.startswith("[")]
    assert len(progress) == 6 and progress[-1].startswith("[6/6] ")
    table = pd.read_csv(tmp_path / "out" / "sweep.csv")
    assert list(table["behaviors.chase.params.targetColor"]) == ["[1, 0, 0]", "[0, 0.5, 1]"] * 3
    assert (tmp_path / "out" / "sweep.svg").exists()
    # Usage errors: one message and exit code 2.
    for args, message in [
        (["--vary", "frames.end"], "hostsim sweep: --vary frames.end: expected PATH=V1,V2,..."),
        (["--vary", "frames.end=[1,2"], "hostsim sweep: --vary frames.end=[1,2: expected "
                                        "PATH=V1,V2,... (unbalanced brackets or quotes)"),
        (["--vary", "nodes.wolf.agent=1", "--workers", "1"],
         "hostsim sweep: nodes.wolf.agent: /nodes has no entry named 'wolf'"),
        (["--vary", "frames.end=5", "--workers", "0"],
         "hostsim sweep: --workers 0: expected a number of workers of at least 1"),
    ]:
        done = sweep_command(scene, *args, "--out", tmp_path / "bad")
        assert done.returncode == 2, (args, done.stderr)
        assert done.stderr.startswith(message), done.stderr
    assert "usage: hostsim sweep" in sweep_command("--help").stdout


def dask_command():
    dask = os.path.join(os.path.dirname(sys.executable), "dask")
    assert os.path.exists(dask), f"{dask}: Dask's command (python3-distributed) is missing"
    return dask


def stop(processes):
    for p in processes:
        if p.poll() is None:
            p.terminate()
    deadline = time.monotonic() + 20
    for p in processes:
        try:
            p.wait(timeout=max(0.1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


@pytest.mark.timeout(300)
def test_a_sweep_through_a_scheduler_and_workers_of_their_own(tmp_path):
    from distributed import Client

    env = {**os.environ,
           "PYTHONPATH": os.pathsep.join([os.path.dirname(os.path.dirname(hostsim.__file__)),
                                          os.environ.get("PYTHONPATH", "")])}
    info = tmp_path / "scheduler.json"
    log = open(tmp_path / "dask.log", "w")
    processes = []
    try:
        processes.append(subprocess.Popen(
            [dask_command(), "scheduler", "--host", "127.0.0.1", "--port", "0",
             "--no-dashboard", "--dashboard-address", "127.0.0.1:0", "--scheduler-file", info], stdout=log, stderr=log, env=env,
            cwd=tmp_path))
        deadline = time.monotonic() + 60
        while not info.exists() or not info.read_text().strip():
            assert time.monotonic() < deadline, (tmp_path / "dask.log").read_text()
            assert processes[0].poll() is None, (tmp_path / "dask.log").read_text()
            time.sleep(0.1)
        address = json.loads(info.read_text())["address"]
        assert address.startswith("tcp://127.0.0.1:")
        for i in range(2):
            processes.append(subprocess.Popen(
                [dask_command(), "worker", address, "--host", "127.0.0.1", "--nthreads", "1",
                 "--no-dashboard", "--dashboard-address", "127.0.0.1:0",
                 "--local-directory", tmp_path / f"worker{i}"],
                stdout=log, stderr=log, env=env, cwd=tmp_path))
        with Client(address, timeout=60) as client:
            client.wait_for_workers(2, timeout=120)
            hosts = {w["host"] for w in client.scheduler_info()["workers"].values()}
            assert hosts == {"127.0.0.1"}
            assert listening_addresses([p.pid for p in processes]) == {"127.0.0.1"}
            # From Python with the client, and from the command line with the address.
            scene = short_demo()
            table = hostsim.sweep(scene, VARY, client=client, progress=False)
            same_figures(table, single_runs(scene, VARY))
            (tmp_path / "demo.json").write_text(scene.to_json())
            done = sweep_command(tmp_path / "demo.json", "--scheduler", address,
                                 "--vary", "nodes.hunter*.agent.speedLimit=1.2,1.8,2.4,3.0",
                                 "--vary", "nodes.wing*.agent.accelLimit=0.1,0.25",
                                 "--out", tmp_path / "out")
            assert done.returncode == 0, done.stderr
            written = pd.read_csv(tmp_path / "out" / "sweep.csv", float_precision="round_trip")
            pd.testing.assert_frame_equal(
                written.drop(columns=["seconds", "error"]),
                table.drop(columns=["seconds", "error"]), check_dtype=False, check_exact=True)
            # Both sweeps ran on the two workers, not in this process.
            assert all(p.poll() is None for p in processes)
    finally:
        stop(processes)
        log.close()
    assert all(p.poll() is not None for p in processes)
