"""Runs in the calling process, their records as numpy arrays, and the validator."""

import functools
import json
import os
import signal
import subprocess
import sys
import tempfile

import numpy as np

from . import _build, _hostsim
from ._errors import Error, UsageError, _plugin_folder, _raise
from ._scene import Scene


def _frames(frames):
    """None, or (first, last) from a pair or "A:B"."""
    if frames is None:
        return None
    if isinstance(frames, str):
        first, sep, last = frames.partition(":")
        try:
            pair = (int(first), int(last)) if sep else None
        except ValueError:
            pair = None
        if pair is None or pair[0] > pair[1]:
            raise UsageError(f"--frames {frames}: expected two frames A:B with A <= B")
        return pair
    try:
        first, last = frames
        pair = (int(first), int(last))
    except (TypeError, ValueError):
        raise UsageError(f"--frames {frames!r}: expected two frames (A, B) with A <= B") from None
    if pair[0] > pair[1] or pair != (first, last):
        raise UsageError(f"--frames {pair[0]}:{pair[1]}: expected two frames A:B with A <= B")
    return pair


def _scene(scene):
    if isinstance(scene, Scene):
        return scene
    if isinstance(scene, dict):
        return Scene.from_dict(scene)
    if isinstance(scene, (str, os.PathLike)):
        return Scene.load(scene)
    raise TypeError(f"expected a hostsim.Scene, a dict or a scene file's path, got "
                    f"{type(scene).__name__}")


def _output_path(path):
    return "" if path is None else os.fspath(path)


def _run_records(file, text, frames, display, plugins, trace, out, viewer, gltf, save,
                 save_recorded):
    code, message, records = _hostsim.run_scene(
        file, text, frames=frames, display=bool(display), plugins=plugins, trace=bool(trace),
        out=out, viewer=bool(viewer), gltf=bool(gltf), save=_output_path(save),
        save_recorded=_output_path(save_recorded))
    if code != 0:
        _raise(code, message, file)
    return records


def run(scene, frames=None, display=True, plugins=None, *, trace=False, out=None, viewer=True,
        gltf=False, save=None, save_recorded=None):
    """Runs a scene in this process, as ``hostsim run`` does, and returns its Run.

    scene     a Scene, a dict of the scene file's schema, or a scene file's path
    frames    (A, B) or "A:B": run only frames A to B, from the scene's start state
              (``--frames``); None: the scene's frames
    display   the display argument the behaviors get; False records no helpers (``--no-display``)
    plugins   the folder of behavior plug-ins; None: the build's
    trace     also keep the trace (every tracking update and steering call) as Run.trace, or,
              with `out`, write NAME.trace.jsonl
    out       also write the outputs of ``hostsim run --out OUT`` while the run goes on; the
              options `viewer`, `gltf`, `save` and `save_recorded` are those of the tool

    The plug-ins are called on one thread of this process: runs asked for at once, from several
    threads, are done one after another in the order asked. The GIL is released while the scene
    steps; Ctrl-C ends the run within a frame, with nothing written, as KeyboardInterrupt.
    Raises SceneError, UsageError or OutputError with the tool's message.
    """
    scene = _scene(scene)
    frames = _frames(frames)
    folder = _plugin_folder(plugins)
    out = None if out is None else os.fspath(out)
    file, text = scene._run_text()
    records = _run_records(file, text, frames, display, folder, trace, out, viewer, gltf, save,
                           save_recorded)
    return Run(records, file, text, frames, bool(display), folder, trace and out is None)


class Run:
    """A finished run: its records as numpy arrays, its report, warnings and notes.

    The arrays hold exactly the values of the tool's CSVs (float32, as the CSVs' numbers are
    single-precision): frame ``f`` of the run is row ``f - first_frame``. They are read-only.
    Agents' positions and velocities are the run's own records, not a copy (``agent_positions``
    always, ``positions`` when every node is an agent); the arrays keep them alive.
    """

    def __init__(self, records, file, text, frames, display, plugins, kept_trace):
        self._records = records
        # The scene as it was run: its text, which no later change of the Scene reaches.
        self._file = file
        self._text = text
        self._frames = frames
        self._display = display
        self._plugins = plugins
        self._kept_trace = kept_trace

    # ---- what the run was

    @functools.cached_property
    def scene(self):
        """The scene as it was run (a Scene of its own)."""
        text = self._text.decode("utf-8") if isinstance(self._text, bytes) else self._text
        return Scene(json.loads(text), self._file, self._text)

    @property
    def first_frame(self):
        """The first frame on record (the run's first)."""
        return self._records.first_frame

    @property
    def last_frame(self):
        """The last frame on record (the run's last)."""
        return self._records.last_frame

    @functools.cached_property
    def frames(self):
        """The frame numbers of the arrays' rows (int32)."""
        return np.arange(self.first_frame, self.last_frame + 1, dtype=np.int32)

    # The records' lists of names and lines are made anew at each read: no copy needed here.

    @functools.cached_property
    def node_names(self):
        """The nodes, in the order of the CSV's rows within a frame (the scene's order)."""
        return self._records.node_names

    @functools.cached_property
    def node_kinds(self):
        """Per node, "agent" (the run moves it) or "node" (it follows its own transform)."""
        return ["agent" if a >= 0 else "node" for a in self._records.node_agents]

    @functools.cached_property
    def agent_names(self):
        """The run's agents, in the scene's order (the columns of the agent_ arrays)."""
        return self._records.agent_names

    # ---- NAME.csv

    @functools.cached_property
    def positions(self):
        """frames x nodes x 3, float32: each node's position (x, y, z); NaN where the node has
        no row (taken out of the run by a delete)."""
        return self._records.positions

    @functools.cached_property
    def velocities(self):
        """frames x nodes x 3, float32: each agent's velocity (vx, vy, vz); NaN for nodes that
        are no agents (the CSV's empty fields) and where a node has no row."""
        return self._records.velocities

    @functools.cached_property
    def speed(self):
        """frames x nodes, float32: each agent's speed (the CSV's speed column); NaN as in
        velocities."""
        return self._records.speed

    @functools.cached_property
    def alive(self):
        """frames x nodes, bool: whether the node has a row in the CSV at that frame."""
        return self._records.alive

    @functools.cached_property
    def agent_positions(self):
        """frames x agents x 3, float32: the agents' positions, the run's records themselves."""
        return self._records.agent_positions

    @functools.cached_property
    def agent_velocities(self):
        """frames x agents x 3, float32: the agents' velocities, the run's records themselves."""
        return self._records.agent_velocities

    # ---- NAME.distances.csv

    @functools.cached_property
    def distances(self):
        """frames x pairs, float32: each measured pair's distance (a formation follower's to its
        place, a pursuer's to its target); NaN where the CSV's field is empty."""
        return self._records.distances

    @functools.cached_property
    def distance_pairs(self):
        """The measured pairs, in the CSV's order: (agent, behavior, kind) with kind "place" or
        "target"."""
        r = self._records
        return list(zip(r.pair_agents, r.pair_behaviors, r.pair_kinds))

    # ---- the report and what was said

    @functools.cached_property
    def report(self):
        """NAME.report.json as a dict."""
        return json.loads(self._records.report_json)

    @property
    def warnings(self):
        """Behaviors set up wrong, one line each (the tool's "warning:" lines)."""
        return self._records.warnings

    @property
    def notes(self):
        """Remarks that are no error, such as a pick the panel refused (the tool's "note:")."""
        return self._records.notes

    @property
    def messages(self):
        """The message boxes the plug-ins showed, as "caption: text"."""
        return self._records.messages

    @property
    def trace(self):
        """The trace (JSON lines) when the run was asked for one without `out`; else None."""
        return self._records.trace if self._kept_trace else None

    @property
    def written(self):
        """The files the run wrote (with `out`), final names."""
        return self._records.written

    @property
    def timings(self):
        """Wall-clock seconds of the run's parts ("load", "begin", "run", each output)."""
        return dict(self._records.timings)

    def write(self, out_dir, *, trace=False, viewer=True, gltf=False, save=None,
              save_recorded=None):
        """Writes the files of ``hostsim run --out OUT_DIR`` for this run, all or none, and
        returns their paths.

        The outputs are made while a run steps (the CSV as it goes, the glTF from the live
        scene), so this runs the same scene with the same frames, display and plug-ins again:
        the same steps, bit for bit. Ctrl-C leaves nothing written.
        """
        records = _run_records(self._file, self._text, self._frames, self._display,
                               self._plugins, trace, os.fspath(out_dir), viewer, gltf, save,
                               save_recorded)
        return records.written

    def __repr__(self):
        return (f"<hostsim.Run {self.scene.name!r}: frames {self.first_frame} to "
                f"{self.last_frame}, {len(self.node_names)} nodes, {len(self.agent_names)} "
                f"agents>")


class ValidateReport(list):
    """One record per check, as ``hostsim validate --json`` gives them: dicts with "plugin",
    "check", "result" (PASS, WARN, FAIL, CRASH or TIMEOUT), "message", "seconds" and, for a
    failure, "reproduce". `seed`, `level` and `exit_code` are the report's own."""

    seed = None
    level = None
    exit_code = None


def validate(plugins, level="standard", only=None, skip=None, seed=None, *, timeout_scale=None,
             progress=False):
    """Checks behavior plug-ins against the host's contract, as ``hostsim validate`` does, and
    returns a ValidateReport.

    plugins   a plug-in file (*.dlo) or a list of them
    level     "quick", "standard" or "extensive"
    only/skip check names (a name or a list) to run alone / to leave out
    seed      the random inputs' seed; None: the tool's default
    progress  also print the tool's line per check to standard output as it comes

    Every check runs in a process of its own, and the allocation check needs the tool's own
    operator new, so the checks run in the tool's process (the build's ``hostsim``), not in this
    one. Raises UsageError with the tool's message for a bad argument; Ctrl-C stops the checks.
    """
    if isinstance(plugins, (str, os.PathLike)):
        plugins = [plugins]
    names = lambda v: [] if v is None else [v] if isinstance(v, str) else list(v)
    files = [os.fspath(p) for p in plugins]
    options = []
    for name in names(only):
        options += ["--only", name]
    for name in names(skip):
        options += ["--skip", name]
    if seed is not None:
        options += ["--seed", str(seed)]
    if timeout_scale is not None:
        options += ["--timeout-scale", str(timeout_scale)]
    # Checked before the report's file is made: the raise would leave it behind.
    if not os.path.exists(_build.TOOL):
        raise Error(f"{_build.TOOL}: the build's hostsim tool is missing; build it "
                    "(cmake --build --preset release)", 1)
    fd, report_path = tempfile.mkstemp(prefix="hostsim-validate-", suffix=".json")
    os.close(fd)
    command = [_build.TOOL, "validate", *files, "--level", str(level), "--json", report_path,
               *options]
    try:
        # Standard error to a file, so that neither pipe can fill while the other is read.
        errors_file = tempfile.TemporaryFile(mode="w+", encoding="utf-8")
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=errors_file,
                                   text=True)
        try:
            for line in process.stdout:
                if progress:
                    sys.stdout.write(line)
                    sys.stdout.flush()
            code = process.wait()
            errors_file.seek(0)
            errors = errors_file.read()
            errors_file.close()
        except BaseException:
            # The tool ends the check under way and then itself.
            process.send_signal(signal.SIGINT)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            raise
        if code not in (0, 1):
            message = errors.strip() or f"hostsim validate exited with status {code}"
            raise UsageError(message) if code == 2 else Error(message, code)
        with open(report_path, encoding="utf-8") as f:
            data = json.load(f)
    finally:
        try:
            os.unlink(report_path)
        except OSError:
            pass
    report = ValidateReport(data["checks"])
    report.seed = data["seed"]
    report.level = data["level"]
    report.exit_code = data["exitCode"]
    return report
