"""Every way a run can fail gives its exception with the tool's message; interrupts and threads."""

import json
import os
import signal
import threading
import time

import pytest

import hostsim
from conftest import EXAMPLES, crowd_scene, tool


def tool_error(tmp_path, scene_text, *options, file_name="scene.json"):
    """The last line the tool prints on standard error for the scene, and the file it named."""
    path = tmp_path / file_name
    path.write_text(scene_text)
    done = tool("run", path, "--out", tmp_path / "out", *options, check=False)
    assert done.returncode == 2, done
    return done.stderr.strip().splitlines()[-1], str(path)


DEMO = json.loads((EXAMPLES / "demo.json").read_text())

# (case, the scene as a dict, the exception): the same message as the tool's for the same file.
BAD_SCENES = [
    ("nodes not a list", {**DEMO, "nodes": 5}, hostsim.SceneError),
    ("unknown field", {**DEMO, "frame": {"start": 0}}, hostsim.SceneError),
    ("frames backwards", {**DEMO, "frames": {"start": 10, "end": 5}}, hostsim.SceneError),
    ("unknown parameter",
     {**DEMO, "behaviors": [DEMO["behaviors"][0],
                            {**DEMO["behaviors"][1], "params": {"closingSpeed": 2}}]},
     hostsim.SceneError),
    ("unknown class",
     {**DEMO, "behaviors": [{"class": "FlockBehavior", "name": "wedge"}, DEMO["behaviors"][1]]},
     hostsim.SceneError),
    ("agent of no node",
     {**DEMO, "assign": DEMO["assign"] + [{"agent": "wolf", "behavior": "chase"}]},
     hostsim.SceneError),
    ("velocity over the limit",
     {**DEMO, "nodes": DEMO["nodes"][:-1] + [
         {"name": "hunterC", "agent": {"speedLimit": 1, "velocity": [3, 0, 0]}}]},
     hostsim.SceneError),
]


@pytest.mark.parametrize("case,data,error", BAD_SCENES, ids=[c[0] for c in BAD_SCENES])
def test_a_bad_scene_raises_the_tools_message(tmp_path, case, data, error):
    expected, file = tool_error(tmp_path, json.dumps(data))
    with pytest.raises(error) as e:
        hostsim.run(hostsim.Scene.from_dict(data) if case != "unknown class" else data)
    assert e.value.message == expected.replace(file, "<dict>")
    assert e.value.file == "<dict>" and e.value.pointer.startswith("/")
    assert e.value.exit_code == 2
    # The same scene from its file names the file.
    with pytest.raises(error) as e:
        hostsim.run(file)
    assert e.value.message == expected


def test_text_that_is_no_json_raises_the_tools_message(tmp_path):
    expected, file = tool_error(tmp_path, '{"nodes": [\n  {"name": "a",}\n]}')
    with pytest.raises(hostsim.SceneError) as e:
        hostsim.Scene.from_json('{"nodes": [\n  {"name": "a",}\n]}')
    assert e.value.message == expected.replace(file, "<json>")
    with pytest.raises(hostsim.SceneError) as e:
        hostsim.Scene.load(file)
    assert e.value.message == expected


def test_values_json_cannot_hold_are_refused_where_they_are(demo):
    demo["nodes.hunterA.agent.speedLimit"] = float("nan")
    with pytest.raises(hostsim.SceneError) as e:
        hostsim.run(demo)
    assert e.value.pointer == "/nodes/10/agent/speedLimit"
    with pytest.raises(hostsim.SceneError) as e:
        hostsim.Scene.from_dict({"nodes": [{"name": object()}]})
    assert e.value.pointer == "/nodes/0/name"
    with pytest.raises(hostsim.SceneError, match=r"<dict>: /: expected an object"):
        hostsim.Scene.from_dict([1, 2])


# (case, arguments of run, the tool's options, the exception)
BAD_ARGUMENTS = [
    ("missing file", {"scene": "missing.json"}, [], hostsim.SceneError),
    ("folder as scene", {"scene": "."}, [], hostsim.SceneError),
    ("frames outside", {"frames": (5, 900)}, ["--frames", "5:900"], hostsim.UsageError),
    ("frames backwards", {"frames": "9:3"}, ["--frames", "9:3"], hostsim.UsageError),
    ("no plug-in folder", {"plugins": "no-such-folder"}, ["--plugins", "no-such-folder"],
     hostsim.UsageError),
    ("plug-in folder a file", {"plugins": "demo.json"}, ["--plugins", "demo.json"],
     hostsim.UsageError),
    ("empty plug-in folder", {"plugins": "empty"}, ["--plugins", "empty"], hostsim.SceneError),
]


@pytest.mark.parametrize("case,kwargs,options,error", BAD_ARGUMENTS,
                         ids=[c[0] for c in BAD_ARGUMENTS])
def test_a_bad_argument_raises_the_tools_message(tmp_path, monkeypatch, case, kwargs, options,
                                                 error):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "demo.json").write_text((EXAMPLES / "demo.json").read_text())
    (tmp_path / "empty").mkdir()
    scene = kwargs.pop("scene", "demo.json")
    done = tool("run", scene, "--out", "out", *options, check=False, cwd=tmp_path)
    assert done.returncode == 2
    with pytest.raises(error) as e:
        hostsim.run(scene, **kwargs)
    assert e.value.message == done.stderr.strip().splitlines()[-1]
    assert not (tmp_path / "out").exists()


def test_outputs_that_cannot_be_written_raise_output_error(tmp_path):
    (tmp_path / "file").write_text("")
    done = tool("run", EXAMPLES / "formation.json", "--out", tmp_path / "file" / "out",
                check=False)
    assert done.returncode == 1
    run = hostsim.run(EXAMPLES / "formation.json")
    with pytest.raises(hostsim.OutputError) as e:
        run.write(tmp_path / "file" / "out")
    assert e.value.message == done.stderr.strip().splitlines()[-1]
    assert isinstance(e.value, OSError) and e.value.exit_code == 1


@pytest.fixture(scope="module")
def long_scene():
    """A run of a few seconds (few agents, many frames: little memory): long enough to be
    interrupted part way, even on a machine many times faster."""
    return hostsim.Scene.from_dict(crowd_scene(5, 1_000_000))


@pytest.mark.parametrize("with_outputs", [False, True], ids=["records", "outputs"])
def test_ctrl_c_ends_the_run_with_nothing_written(tmp_path, long_scene, with_outputs):
    out = tmp_path / "out" if with_outputs else None
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            hostsim.run(long_scene, display=False, out=out)
    finally:
        timer.cancel()
    assert not (tmp_path / "out").exists()
    # The host thread is free again.
    assert hostsim.run(EXAMPLES / "pursuit.json").report["scene"] == "pursuit"


def test_ctrl_c_while_waiting_for_another_threads_run_ends_the_wait(long_scene):
    finished = threading.Event()
    other = []

    def first():
        other.append(hostsim.run(long_scene, display=False))
        finished.set()

    thread = threading.Thread(target=first)
    thread.start()
    time.sleep(0.2)  # the other run is under way; this one waits for its turn
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            hostsim.run(EXAMPLES / "demo.json")
        assert not finished.is_set()  # the wait ended, not the other run
    finally:
        timer.cancel()
        thread.join()
    assert other[0].last_frame == 1_000_000


def test_the_gil_is_free_while_the_scene_steps(long_scene):
    done = threading.Event()

    def stepping():
        hostsim.run(long_scene, display=False, frames=(0, 300_000))
        done.set()

    thread = threading.Thread(target=stepping)
    thread.start()
    rounds = 0
    while not done.is_set():
        rounds += 1
    thread.join()
    # With the GIL held for the run, this loop would have stood still until its end.
    assert rounds > 100000


def test_runs_asked_for_at_once_run_one_after_another():
    alone = {name: hostsim.run(EXAMPLES / name) for name in ("demo.json", "pursuit.json")}
    results, errors = {}, []

    def running(name, i):
        try:
            results[(name, i)] = hostsim.run(EXAMPLES / name)
        except BaseException as e:  # noqa: B036 -- reported below
            errors.append(e)

    threads = [threading.Thread(target=running, args=(name, i))
               for i in range(3) for name in alone]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for (name, _), run in results.items():
        assert run.positions.tobytes() == alone[name].positions.tobytes()
        assert run.distances.tobytes() == alone[name].distances.tobytes()
