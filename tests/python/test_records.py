"""A run's arrays hold exactly what the tool's CSVs of the same run hold, and its report is the
tool's report."""

import json

import numpy as np
import pytest

import hostsim
from conftest import EXAMPLES, SCENES, read_distances, read_table, same_bits, tool, \
    without_timing


def check_against_tool(run, out, name):
    """Every field of NAME.csv and NAME.distances.csv in `out` against the run's arrays."""
    header, rows, frames, nodes = read_table(out / f"{name}.csv")
    assert header == ["frame", "node", "x", "y", "z", "vx", "vy", "vz", "speed"]
    assert run.node_names == nodes
    assert list(run.frames) == frames
    k = {n: i for i, n in enumerate(run.node_names)}
    # Rows exactly where the arrays say a node is alive.
    assert int(run.alive.sum()) == len(rows)
    for (frame, node), fields in rows.items():
        f, i = frame - run.first_frame, k[node]
        assert run.alive[f, i]
        values = [*run.positions[f, i], *run.velocities[f, i], run.speed[f, i]]
        for column, value, text in zip(header[2:], values, fields):
            assert same_bits(value, text), (frame, node, column, value, text)
    for f, i in zip(*np.nonzero(~run.alive)):
        assert np.isnan(run.positions[f, i]).all()

    distances = read_distances(out / f"{name}.distances.csv")
    pairs = run.distance_pairs
    assert run.distances.shape == (len(distances) // max(len(pairs), 1), len(pairs))
    for n, (frame, agent, behavior, kind, text) in enumerate(distances):
        f, p = divmod(n, len(pairs))
        assert frame == run.first_frame + f
        assert pairs[p] == (agent, behavior, kind)
        assert same_bits(run.distances[f, p], text), (frame, agent, run.distances[f, p], text)

    with open(out / f"{name}.report.json") as f:
        assert without_timing(run.report) == without_timing(json.load(f))


# Each example, and the ways of running it that change the records.
CASES = [(scene.name, []) for scene in SCENES] + [
    ("demo.json", ["--no-display"]),
    ("demo.json", ["--frames", "40:120"]),
    ("pursuit.json", ["--frames", "300:360"]),
]


@pytest.mark.parametrize("file,options", CASES, ids=[f"{f} {' '.join(o)}" for f, o in CASES])
def test_arrays_equal_the_csvs(tmp_path, file, options):
    scene = hostsim.Scene.load(EXAMPLES / file)
    tool("run", EXAMPLES / file, "--out", tmp_path, "--no-viewer", *options)
    frames = options[options.index("--frames") + 1] if "--frames" in options else None
    run = hostsim.run(scene, frames=frames, display="--no-display" not in options)
    check_against_tool(run, tmp_path, scene.name)


def test_deleted_node_has_no_rows_and_nan_records(tmp_path):
    scene = hostsim.Scene.load(EXAMPLES / "formation.json")
    actions = scene["actions"]
    actions.append({"frame": 60, "do": "delete", "node": "left"})
    actions.append({"frame": 80, "do": "delete", "node": "leader"})
    scene["actions"] = actions
    path = tmp_path / "deleting.json"
    path.write_text(scene.to_json())
    tool("run", path, "--out", tmp_path / "out", "--no-viewer")
    run = hostsim.run(path)
    check_against_tool(run, tmp_path / "out", "formation")
    left = run.node_names.index("left")
    leader = run.node_names.index("leader")
    assert run.alive[:60 - run.first_frame, left].all()
    assert not run.alive[60 - run.first_frame:, left].any()
    assert not run.alive[80 - run.first_frame:, leader].any()
    assert np.isnan(run.agent_positions[60:, run.agent_names.index("left")]).all()


def test_agents_records_are_given_without_a_copy():
    # Nodes that are all agents: positions is the records themselves; with a plain node among
    # them, the agents' own arrays still are.
    scene = hostsim.Scene.from_dict({
        "name": "agents",
        "frames": {"start": 0, "end": 50},
        "nodes": [{"name": "hare", "position": [0, 0, 0],
                   "agent": {"speedLimit": 1, "accelLimit": 0.1, "velocity": [1, 0, 0]}},
                  {"name": "fox", "position": [-20, -5, 0],
                   "agent": {"speedLimit": 1.5, "accelLimit": 0.1}}],
        "behaviors": [{"class": "PursuitBehavior", "name": "chase",
                       "params": {"target": "hare"}}],
        "assign": [{"agent": "fox", "behavior": "chase"}]})
    run = hostsim.run(scene)
    assert np.shares_memory(run.positions, run.agent_positions)
    assert np.shares_memory(run.velocities, run.agent_velocities)
    demo = hostsim.run(EXAMPLES / "demo.json")
    assert not np.shares_memory(demo.positions, demo.agent_positions)
    agents = [demo.node_names.index(a) for a in demo.agent_names]
    assert np.array_equal(demo.positions[:, agents], demo.agent_positions)
    for array in (run.positions, run.distances, demo.speed, demo.alive):
        assert not array.flags.writeable


def test_arrays_outlive_the_run_object():
    run = hostsim.run(EXAMPLES / "pursuit.json")
    positions, distances = run.agent_positions, run.distances
    expected = positions.copy(), distances.copy()
    del run
    import gc
    gc.collect()
    hostsim.run(EXAMPLES / "formation.json")  # reuses whatever memory was given back
    assert np.array_equal(positions, expected[0])
    assert np.array_equal(distances, expected[1], equal_nan=True)


def test_trace_equals_the_tools(tmp_path):
    tool("run", EXAMPLES / "pursuit.json", "--out", tmp_path, "--no-viewer", "--trace",
         "--frames", "0:40")
    run = hostsim.run(EXAMPLES / "pursuit.json", frames=(0, 40), trace=True)
    assert run.trace == (tmp_path / "pursuit.trace.jsonl").read_text()
    assert hostsim.run(EXAMPLES / "pursuit.json", frames=(0, 5)).trace is None
