"""The Python module's tests: they run under the interpreter the module was built for, against
the build named by HOSTSIM_BUILD_DIR (default build/release), whose python/ folder is on
PYTHONPATH (scripts/test-python.sh sets both)."""

import csv
import json
import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("HOSTSIM_BUILD_DIR", ROOT / "build" / "release")).resolve()
EXAMPLES = ROOT / "examples"
SCENES = sorted(EXAMPLES.glob("*.json"))

try:
    import numpy as np
    import hostsim
    from hostsim import _build
except ImportError as e:
    not_built = BUILD / "python" / "NOT-BUILT.txt"
    reason = f" ({not_built.read_text().strip()})" if not_built.exists() else ""
    pytest.exit(f"cannot import hostsim under {sys.executable} with PYTHONPATH="
                f"{os.environ.get('PYTHONPATH', '')}{reason}: {e}", returncode=1)

if os.path.realpath(sys.executable) != os.path.realpath(_build.INTERPRETER):
    pytest.exit(f"the tests run under {sys.executable}, but hostsim was built for "
                f"{_build.INTERPRETER}; run them with that one", returncode=1)

TOOL = pathlib.Path(_build.TOOL)


def pytest_report_header(config):
    return [f"hostsim: interpreter {sys.executable} (Python {sys.version.split()[0]}, "
            f"numpy {np.__version__}), package {pathlib.Path(hostsim.__file__).parent}",
            f"hostsim: tool {TOOL}, plug-ins {hostsim.default_plugin_folder()}"]


def tool(*args, check=True, timeout=120, **kw):
    """Runs the build's hostsim tool; returns the finished process."""
    done = subprocess.run([str(TOOL), *map(str, args)], capture_output=True, text=True,
                          timeout=timeout, **kw)
    if check and done.returncode != 0:
        raise AssertionError(f"hostsim {' '.join(map(str, args))} exited {done.returncode}:\n"
                             f"{done.stderr}")
    return done


def read_table(path):
    """NAME.csv as {(frame, node): [7 fields]} and the frames and nodes in order of appearance."""
    rows, frames, nodes = {}, [], []
    with open(path, newline="") as f:
        reader = csv.reader(f)
        header = next(reader)
        for row in reader:
            frame = int(row[0])
            if not frames or frames[-1] != frame:
                frames.append(frame)
            if row[1] not in nodes:
                nodes.append(row[1])
            rows[(frame, row[1])] = row[2:]
    return header, rows, frames, nodes


def read_distances(path):
    """NAME.distances.csv as its rows: (frame, agent, behavior, kind, distance text)."""
    with open(path, newline="") as f:
        reader = csv.reader(f)
        next(reader)
        return [(int(r[0]), r[1], r[2], r[3], r[4]) for r in reader]


def same_bits(value, text):
    """Whether a float32 holds exactly the CSV field: the number it reads as, NaN for an empty
    field, something not finite for "null"."""
    value = np.float32(value)
    if text == "":
        return bool(np.isnan(value))
    if text == "null":
        return not bool(np.isfinite(value))
    return value.tobytes() == np.float32(text).tobytes()


def without_timing(report):
    """A report without the figures that time the run."""
    report = json.loads(json.dumps(report))
    report.pop("performance", None)
    return report


@pytest.fixture
def demo():
    return hostsim.Scene.load(EXAMPLES / "demo.json")


def listening_addresses(pids):
    """The addresses that these processes and their children listen on (TCP)."""
    import psutil
    found = set()
    for pid in pids:
        process = psutil.Process(pid)
        for p in [process, *process.children(recursive=True)]:
            for c in p.connections(kind="inet"):
                if c.status == psutil.CONN_LISTEN:
                    found.add(c.laddr.ip)
    return found


def crowd_scene(n, frames):
    """A scene of n pursuers after one moving target, as scripts/crowd_scene.py makes it."""
    sys.path.insert(0, str(ROOT / "scripts"))
    try:
        import crowd_scene
    finally:
        sys.path.pop(0)
    return crowd_scene.pursuit(n, frames)
