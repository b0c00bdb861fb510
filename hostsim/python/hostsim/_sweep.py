"""Parameter sweeps: every combination of the values given, one variant each, run in Dask worker
processes, gathered into one table and one picture."""

import itertools
import json
import math
import os
import shutil
import sys
import tempfile
import time

from ._errors import Error, OutputError, UsageError, _plugin_folder
from ._run import _frames, _scene, run
from ._scene import _write_whole

# The table's figures after the varied values, in order.
FIGURES = [
    ("followers", "formation followers measured after the settling frames"),
    ("mean_distance", "followers: mean over followers of the mean distance to place"),
    ("p95_distance", "followers: 95th percentile (nearest rank) of the mean distance to place"),
    ("share_within_1", "followers: share of the measured frames within 1 unit of the place"),
    ("pursuers", "pursuers with a target"),
    ("pursuers_within_1", "pursuers that came within 1 unit of their target"),
    ("median_first_within_1", "pursuers: median first frame within 1 unit, of those that came"),
    ("closest_approach", "pursuers: the closest any came to its target"),
]
COLUMNS_AFTER = [name for name, _ in FIGURES] + ["seconds", "error"]


def figures(report):
    """The sweep's figures of one run's report (a dict as Run.report gives it): see FIGURES. A
    figure that has nothing to measure is NaN."""
    nan = float("nan")
    placed = [f for f in report["followers"] if f["samples"] > 0]
    means = sorted(f["meanDistance"] for f in placed)
    samples = sum(f["samples"] for f in placed)
    within = sum(round(f["shareWithin1"] * f["samples"]) for f in placed)
    targeted = [p for p in report["pursuers"] if p["closestApproach"] is not None]
    firsts = sorted(p["firstFrameWithin1"] for p in targeted
                    if p["firstFrameWithin1"] is not None)
    n = len(firsts)
    return {
        "followers": len(placed),
        "mean_distance": sum(f["meanDistance"] for f in placed) / len(placed) if placed else nan,
        "p95_distance": means[max(math.ceil(0.95 * len(means)), 1) - 1] if means else nan,
        "share_within_1": within / samples if samples else nan,
        "pursuers": len(targeted),
        "pursuers_within_1": n,
        "median_first_within_1": (float(firsts[n // 2]) if n % 2 else
                                  (firsts[n // 2 - 1] + firsts[n // 2]) / 2.0) if n else nan,
        "closest_approach": min(p["closestApproach"] for p in targeted) if targeted else nan,
    }


def variants(vary):
    """Every combination of the values, the first path's changing slowest: a list of dicts."""
    if not isinstance(vary, dict) or not vary:
        raise UsageError("vary: expected at least one PATH with its values, "
                         "such as {\"behaviors.chase.params.targetScale\": [1, 2]}")
    paths = list(vary)
    lists = []
    for path in paths:
        values = vary[path]
        if isinstance(values, (str, bytes, dict)) or not hasattr(values, "__iter__"):
            raise UsageError(f"vary {path}: expected a list of values, got {values!r}")
        values = list(values)
        if not values:
            raise UsageError(f"vary {path}: expected at least one value")
        lists.append(values)
    return [dict(zip(paths, combo)) for combo in itertools.product(*lists)]


def _label(values):
    return ", ".join(f"{path}={json.dumps(v)}" for path, v in values.items())


def _variant_scene(base, values, copy=True):
    variant = base.copy() if copy else base
    for path, value in values.items():
        variant[path] = value
    return variant


def _failed_row(seconds, error):
    """The row of a variant that did not run: its figures NaN."""
    return {**{name: float("nan") for name, _ in FIGURES}, "seconds": seconds, "error": error}


def _run_variant(base, values, frames, display, plugins, keep_dir):
    """One variant, in a worker process: the base scene's (file, text) with `values` set; its
    figures, seconds and error (None when it ran)."""
    from ._scene import Scene
    file, text = base
    started = time.perf_counter()
    try:
        # A scene of its own, read from the text: no copy needed.
        scene = _variant_scene(Scene(json.loads(text), file, text), values, copy=False)
        result = run(scene, frames=frames, display=display, plugins=plugins or None,
                     out=keep_dir)
    except Error as e:
        return _failed_row(time.perf_counter() - started, e.message)
    return {**figures(result.report), "seconds": time.perf_counter() - started, "error": None}


class _Progress:
    """A line per finished variant on standard error, with a bar beneath on a terminal."""

    def __init__(self, total):
        self.total = total
        self.done = 0
        self.stream = sys.stderr
        self.bar = self.stream.isatty()

    def finished(self, values, row):
        self.done += 1
        if row["error"]:
            text = f"failed: {row['error']}"
        else:
            parts = []
            if row["followers"]:
                parts.append(f"mean distance {row['mean_distance']:.3f}, "
                             f"p95 {row['p95_distance']:.3f}, "
                             f"within 1: {100 * row['share_within_1']:.0f}%")
            if row["pursuers"]:
                parts.append(f"{row['pursuers_within_1']} of {row['pursuers']} pursuers "
                             f"within 1, closest {row['closest_approach']:.3f}")
            text = "; ".join(parts) or "ran"
        line = f"[{self.done}/{self.total}] {_label(values)}: {text} ({row['seconds']:.2f} s)"
        if self.bar:
            width = 30
            filled = self.done * width // self.total
            self.stream.write(f"\r\033[K{line}\n[{'#' * filled}{'.' * (width - filled)}] "
                              f"{self.done} of {self.total}")
        else:
            self.stream.write(line + "\n")
        self.stream.flush()

    def close(self):
        if self.bar and self.done:
            self.stream.write("\r\033[K")
            self.stream.flush()


def _local_cluster(workers, folder):
    from distributed import LocalCluster
    import logging
    # The workers import this package from where this process found it.
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = os.pathsep.join(p for p in (here, os.environ.get("PYTHONPATH")) if p)
    # Every server of the cluster, the HTTP ones included, listens on this machine only.
    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                        host="127.0.0.1", dashboard_address="127.0.0.1:0",
                        worker_dashboard_address="127.0.0.1:0", local_directory=folder,
                        silence_logs=logging.ERROR, env={"PYTHONPATH": path})


def sweep(scene, vary, client=None, *, workers=None, frames=None, display=True, plugins=None,
          out=None, keep_runs=False, progress=True):
    """Runs every combination of `vary`'s values as one variant of `scene` and returns the table
    as a pandas DataFrame, a row per variant.

    scene     a Scene, a dict or a scene file's path
    vary      {PATH: [V1, V2, ...], ...}: each PATH as Scene item access takes it
              ("behaviors.chase.params.targetScale", "nodes.wing*.agent.accelLimit")
    client    a distributed.Client, or a scheduler's address ("tcp://HOST:PORT"), to run on an
              existing Dask cluster; None: a local cluster of `workers` worker processes
              (default: the number of cores) on 127.0.0.1, stopped at the end
    frames, display, plugins  as for run()
    out       a folder for sweep.csv and sweep.svg (made when missing); None: nothing written
    keep_runs with `out`: also every variant's outputs, in OUT/runs/NUMBER/ (on a cluster of
              several machines, in that folder on the machine that ran it)
    progress  a line per finished variant on standard error (a bar beneath on a terminal)

    Each variant runs in a worker process, one at a time per process (the plug-ins keep static
    data). The row holds the varied values, the figures of the run's report (see FIGURES), the
    run's seconds and, for a variant that failed, its error with the figures NaN: a failed
    variant never ends the sweep. Rows are in the order of the combinations and equal, bit for
    bit, the figures of the same variants run alone.
    """
    import pandas as pd

    # Before anything is read or made (the output folder), as a bad option is refused.
    if client is None and workers is not None and (not isinstance(workers, int) or workers < 1):
        raise UsageError(f"--workers {workers}: expected a number of workers of at least 1")
    base = _scene(scene)
    combos = variants(vary)
    frames = _frames(frames)
    folder = _plugin_folder(plugins)
    if keep_runs and out is None:
        raise UsageError("--keep-runs: expected an output folder (--out DIR) to keep them in")
    # The first variant made here, so that a path that names nothing ends the sweep before it
    # starts; the workers make every variant from the base scene's text.
    _variant_scene(base, combos[0])
    file, text = base._run_text()
    base_text = (file, text.decode("utf-8") if isinstance(text, bytes) else text)
    out = None if out is None else os.path.abspath(os.fspath(out))
    if out is not None:
        try:
            os.makedirs(out, exist_ok=True)
        except OSError as e:
            raise OutputError(f"{out}: cannot make the output folder ({e.strerror})") from None

    own_cluster = None
    scratch = None
    if client is None or isinstance(client, str):
        from distributed import Client
        if client is None:
            scratch = tempfile.mkdtemp(prefix="hostsim-sweep-")
            own_cluster = _local_cluster(workers or os.cpu_count() or 1, scratch)
            client = Client(own_cluster)
        else:
            try:
                client = Client(client, timeout=30)
            except (OSError, TimeoutError, ValueError) as e:
                raise UsageError(f"--scheduler {client}: expected the address of a running Dask "
                                 f"scheduler ({e})") from None
            own_cluster = client
    rows = [None] * len(combos)
    shown = _Progress(len(combos)) if progress else None
    try:
        from distributed import as_completed
        futures = {}
        # A key of its own: sweeps of the same scene one after another must not share it while
        # the last one is being let go.
        [shared] = client.scatter([base_text], broadcast=True, hash=False)
        for i, values in enumerate(combos):
            keep = os.path.join(out, "runs", str(i + 1)) if keep_runs else None
            future = client.submit(_run_variant, shared, values, frames, display, folder, keep,
                                   pure=False, key=f"hostsim-variant-{i + 1}-{os.getpid()}-"
                                                   f"{time.monotonic_ns()}")
            futures[future] = i
        for future in as_completed(list(futures)):
            i = futures[future]
            try:
                row = future.result()
            except Exception as e:  # the worker died, or the task could not be sent
                row = _failed_row(float("nan"), f"{type(e).__name__}: {e}")
            rows[i] = row
            if shown:
                shown.finished(combos[i], row)
    finally:
        if shown:
            shown.close()
        if own_cluster is not None:
            if own_cluster is not client:
                client.close()
            own_cluster.close()
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)

    table = pd.DataFrame([{**{path: _cell(v) for path, v in values.items()}, **row}
                          for values, row in zip(combos, rows)],
                         columns=list(combos[0]) + COLUMNS_AFTER)
    table.insert(0, "variant", range(1, len(combos) + 1))
    if out is not None:
        _write_whole(os.path.join(out, "sweep.csv"), table.to_csv(index=False))
        _write_whole(os.path.join(out, "sweep.svg"), picture(table, list(combos[0])))
    return table


def _cell(value):
    """A varied value as the table holds it: numbers and text as they are, the rest as JSON."""
    if isinstance(value, (bool, int, float, str)) or value is None:
        return value
    return json.dumps(value)


def picture(table, varied):
    """SVG: each figure that has values, against each varied parameter."""
    import io

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    shown = [name for name, _ in FIGURES
             if name in table and table[name].notna().any() and
             not (name in ("followers", "pursuers"))]
    shown = shown or ["seconds"]
    cols = len(varied)
    with matplotlib.rc_context({"svg.hashsalt": "hostsim-sweep", "svg.fonttype": "none"}):
        fig, axes = plt.subplots(len(shown), cols, figsize=(4.2 * cols, 2.6 * len(shown)),
                                 squeeze=False)
        for c, path in enumerate(varied):
            others = [p for p in varied if p != path]
            # One line for each combination of the other parameters' values.
            if len(others) > 1:
                groups = list(table.groupby(others, sort=False))
            elif others:
                groups = list(table.groupby(others[0], sort=False))
            else:
                groups = [((), table)]
            for r, name in enumerate(shown):
                ax = axes[r][c]
                for key, group in groups:
                    xs = list(group[path])
                    numeric = all(isinstance(x, (int, float)) and not isinstance(x, bool)
                                  for x in xs)
                    order = sorted(range(len(xs)), key=lambda k: xs[k]) if numeric else \
                        range(len(xs))
                    x = [xs[k] if numeric else str(xs[k]) for k in order]
                    y = [group[name].iloc[k] for k in order]
                    label = None
                    if others:
                        key = key if isinstance(key, tuple) else (key,)
                        label = ", ".join(f"{p.rsplit('.', 1)[-1]}={v}"
                                          for p, v in zip(others, key))
                    ax.plot(x, y, marker="o", label=label)
                if r == len(shown) - 1:
                    ax.set_xlabel(path)
                if c == 0:
                    ax.set_ylabel(name.replace("_", " "))
                ax.grid(True, alpha=0.3)
                if others and r == 0 and len(groups) <= 8:
                    ax.legend(fontsize="x-small")
        fig.tight_layout()
        buffer = io.StringIO()
        fig.savefig(buffer, format="svg", metadata={"Date": None})
        plt.close(fig)
    return buffer.getvalue()
