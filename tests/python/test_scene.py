"""Scenes from files, text and dicts; reading and changing them by path; saving them."""

import json

import numpy as np
import pytest

import hostsim
from conftest import EXAMPLES, SCENES, tool, without_timing


def same_run(a, b):
    """Two runs with the same records, bit for bit, and the same report."""
    assert a.node_names == b.node_names
    for name in ("positions", "velocities", "speed", "alive", "distances"):
        x, y = getattr(a, name), getattr(b, name)
        assert x.shape == y.shape and x.tobytes() == y.tobytes(), name
    assert a.distance_pairs == b.distance_pairs
    assert without_timing(a.report) == without_timing(b.report)


@pytest.mark.parametrize("path", SCENES, ids=[p.name for p in SCENES])
def test_a_dict_or_text_runs_as_the_file_does(path):
    from_file = hostsim.run(path)
    stem = path.stem
    data = json.loads(path.read_text())
    same_run(from_file, hostsim.run(hostsim.Scene.from_dict(data, name=stem)))
    same_run(from_file, hostsim.run(data if "name" in data else {**data, "name": stem}))
    same_run(from_file, hostsim.run(hostsim.Scene.from_json(path.read_text(), name=stem)))


def test_outputs_are_named_after_the_scene_or_scene(tmp_path):
    data = json.loads((EXAMPLES / "formation_saved.json").read_text())
    assert "name" not in data
    assert hostsim.Scene.load(EXAMPLES / "formation_saved.json").name == "formation_saved"
    scene = hostsim.Scene.from_dict(data)
    assert scene.name == "scene"
    written = hostsim.run(scene, out=tmp_path).written
    assert sorted(p.rsplit("/", 1)[-1] for p in written) == sorted(
        f"scene{s}" for s in (".csv", ".distances.csv", ".svg", ".report.json", ".html",
                              ".manifest.json"))


# (path, value): changes a run, as the same edit of the file does.
EDITS = [
    ("behaviors.chase.params.targetScale", 4.5),
    ("nodes.hunterB.agent.speedLimit", 2.2),
    ("nodes.wing*.agent.accelLimit", 0.4),
    ("/nodes/1/position", [-8.5, -1.25, 0]),
    ("frames.end", 150),
]


@pytest.mark.parametrize("path,value", EDITS, ids=[e[0] for e in EDITS])
def test_an_edit_changes_the_run_as_the_same_edit_of_the_file(tmp_path, demo, path, value):
    before = hostsim.run(demo)
    demo[path] = value
    assert demo[path] == ([value] * 8 if "*" in path else value)
    edited = json.loads((EXAMPLES / "demo.json").read_text())
    if path.startswith("nodes.wing"):
        for node in edited["nodes"]:
            if node["name"].startswith("wing"):
                node["agent"]["accelLimit"] = value
    elif path.startswith("nodes.hunterB"):
        next(n for n in edited["nodes"] if n["name"] == "hunterB")["agent"]["speedLimit"] = value
    elif path.startswith("behaviors"):
        edited["behaviors"][1]["params"]["targetScale"] = value
    elif path.startswith("/nodes"):
        edited["nodes"][1]["position"] = value
    else:
        edited["frames"]["end"] = value
    file = tmp_path / "demo.json"
    file.write_text(json.dumps(edited))
    after = hostsim.run(demo)
    same_run(after, hostsim.run(file))
    assert after.report != before.report or after.positions.shape != before.positions.shape


def test_paths_read_copies_and_name_what_is_missing(demo):
    assert demo["frames.start"] == 0
    assert demo["nodes.hunterA.agent"] == {"speedLimit": 1.8, "accelLimit": 0.1}
    assert demo["/behaviors/1/name"] == "chase"
    assert demo["behaviors.1.class"] == "PursuitBehavior"
    assert demo["nodes.hunter?.agent.speedLimit"] == [1.8, 1.8, 1.8]
    agent = demo["nodes.hunterA.agent"]
    agent["speedLimit"] = 9
    assert demo["nodes.hunterA.agent.speedLimit"] == 1.8  # a copy was read
    demo["behaviors.wedge.params.targetScale"] = 2  # missing objects on the way are made
    assert demo.to_dict()["behaviors"][0] == {"class": "FormationBehavior", "name": "wedge",
                                               "params": {"targetScale": 2}}
    assert "nodes.wolf" not in demo and demo.get("nodes.wolf", 7) == 7
    del demo["actions.7"]
    assert len(demo["actions"]) == 7
    cases = [
        ("nodes.wolf.agent", "nodes.wolf.agent: /nodes has no entry named 'wolf' (leader, wing1l"),
        ("behaviors.chase.parms.x", "behaviors.chase.parms.x: /behaviors/chase has no field "
                                    "'parms' (it has class, name, params)"),
        ("frames.start.x", "frames.start.x: /frames/start is 0, not an object or a list, so it "
                           "has no 'x'"),
        ("", "'': expected a path"),
        ("/actions/99", "/actions/99: /actions has no entry named '99' and no index 99 "
                        "(it has 7 entries)"),
    ]
    for path, message in cases:
        with pytest.raises(hostsim.PathError) as e:
            demo[path]
        assert str(e.value).startswith(message), str(e.value)
        assert isinstance(e.value, KeyError)


def test_an_unchanged_file_runs_from_its_own_text(demo):
    assert demo.to_json() == (EXAMPLES / "demo.json").read_text()
    demo["frames.end"] = 10
    assert json.loads(demo.to_json())["frames"] == {"start": 0, "end": 10}


@pytest.mark.parametrize("path", SCENES, ids=[p.name for p in SCENES])
def test_save_writes_what_the_tools_save_writes(tmp_path, path):
    tool("run", path, "--out", tmp_path / "out", "--no-viewer", "--save", tmp_path / "tool.json")
    hostsim.Scene.load(path).save(tmp_path / "python.json")
    assert (tmp_path / "python.json").read_bytes() == (tmp_path / "tool.json").read_bytes()
    # The saved form runs as the scene does.
    saved = hostsim.run(tmp_path / "python.json")
    original = hostsim.run(path)
    assert saved.positions.tobytes() == original.positions.tobytes()


def test_numpy_values_go_in_as_the_numbers_they_hold(demo):
    demo["nodes.hunterB.agent.speedLimit"] = np.float32(2.2)
    demo["/nodes/1/position"] = np.array([-8.5, -1.25, 0.0])
    by_numpy = hostsim.run(demo)
    demo["nodes.hunterB.agent.speedLimit"] = 2.2
    demo["/nodes/1/position"] = [-8.5, -1.25, 0]
    same_run(by_numpy, hostsim.run(demo))
