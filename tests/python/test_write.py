"""A run's files from Python are the tool's files."""

import json
import os

import pytest

import hostsim
from conftest import EXAMPLES, tool, without_timing

# Files whose bytes hold the run's time or its run id: compared without those.
TIMED = (".report.json", ".manifest.json")


def compare_folders(ours, theirs):
    names = sorted(os.listdir(ours))
    assert names == sorted(os.listdir(theirs))
    for name in names:
        a, b = (ours / name).read_bytes(), (theirs / name).read_bytes()
        if name.endswith(".report.json"):
            assert without_timing(json.loads(a)) == without_timing(json.loads(b))
        elif name.endswith(".manifest.json"):
            files = lambda m: [(f["path"], f["bytes"]) for f in json.loads(m)["files"]]
            # The report's size varies with its timing figures' digits.
            assert [f for f in files(a) if not f[0].endswith(TIMED)] == \
                [f for f in files(b) if not f[0].endswith(TIMED)]
        else:
            assert a == b, name
    return names


# (scene, the tool's options, the same as keyword arguments)
CASES = [
    ("demo.json", [], {}),
    ("formation.json", ["--gltf", "--trace", "--no-viewer"],
     {"gltf": True, "trace": True, "viewer": False}),
    ("pursuit.json", ["--frames", "100:200", "--no-display"],
     {"frames": (100, 200), "display": False}),
    ("demo.json", ["--save", "SAVE", "--save-recorded", "RECORDED"],
     {"save": "SAVE", "save_recorded": "RECORDED"}),
]


@pytest.mark.parametrize("file,options,kwargs", CASES,
                         ids=[f"{c[0]} {' '.join(c[1])}" for c in CASES])
def test_write_and_out_give_the_tools_files(tmp_path, file, options, kwargs):
    def place(where, values):
        return [str(tmp_path / where / v) if v in ("SAVE", "RECORDED") else v for v in values]

    tool("run", EXAMPLES / file, "--out", tmp_path / "tool", *place("tool", options))
    frames, display = kwargs.pop("frames", None), kwargs.pop("display", True)
    for where in ("write", "out"):
        given = {k: place(where, [v])[0] if v in ("SAVE", "RECORDED") else v
                 for k, v in kwargs.items()}
        os.makedirs(tmp_path / where, exist_ok=True)
        if where == "write":
            run = hostsim.run(EXAMPLES / file, frames=frames, display=display)
            written = run.write(tmp_path / where, **given)
        else:
            run = hostsim.run(EXAMPLES / file, frames=frames, display=display,
                              out=tmp_path / where, **given)
            written = run.written
            # The records of a run with outputs are those of one without.
            plain = hostsim.run(EXAMPLES / file, frames=frames, display=display)
            assert run.positions.tobytes() == plain.positions.tobytes()
        assert all(os.path.isabs(p) and os.path.exists(p) for p in written)
        names = compare_folders(tmp_path / where, tmp_path / "tool")
        assert sorted(os.path.basename(p) for p in written) == names


def test_a_failed_write_leaves_the_earlier_files(tmp_path):
    run = hostsim.run(EXAMPLES / "formation.json")
    first = run.write(tmp_path)
    before = {p: open(p, "rb").read() for p in first}
    # A folder where an output should go fails the set; the earlier files stay as they were.
    os.remove(tmp_path / "formation.svg")
    os.mkdir(tmp_path / "formation.svg")
    with pytest.raises(hostsim.OutputError) as e:
        run.write(tmp_path)
    assert "formation.svg" in e.value.message
    for p, data in before.items():
        if not p.endswith(".svg"):
            assert open(p, "rb").read() == data
    assert sorted(os.listdir(tmp_path)) == sorted(os.path.basename(p) for p in first)
