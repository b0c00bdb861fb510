"""The docs' worked examples and the example sweep run as written; the signatures show in help()
and in the type stubs."""

import ast
import inspect
import os
import pathlib
import re
import subprocess
import sys

import pytest

import hostsim
from conftest import EXAMPLES, ROOT


def blocks(markdown):
    """The code of the page's worked examples (the other blocks show signatures)."""
    section = markdown.split("## A worked example", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```python\n(.*?)```", section, re.S)


@pytest.mark.timeout(300)
@pytest.mark.parametrize("number", range(len(blocks((ROOT / "docs" / "python.md").read_text()))))
def test_the_docs_examples_run_as_written(tmp_path, number):
    code = blocks((ROOT / "docs" / "python.md").read_text())[number]
    # At the project's root, as the page says; what they write goes to a folder of the test's.
    (tmp_path / "examples").symlink_to(EXAMPLES)
    env = {**os.environ, "MPLBACKEND": "Agg"}
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stderr
    written = set(os.listdir(tmp_path)) - {"examples"}
    assert written, "each example leaves something to look at"
    if "wing4l.png" in written:
        assert (tmp_path / "wing4l.png").read_bytes().startswith(b"\x89PNG")
        assert "mean distance" in done.stdout
    if "sweep-output" in written:
        assert sorted(os.listdir(tmp_path / "sweep-output")) == ["sweep.csv", "sweep.svg"]


@pytest.mark.timeout(300)
def test_the_example_sweep(tmp_path):
    done = subprocess.run([sys.executable, str(EXAMPLES / "sweep_closing_speed.py"),
                           "--workers", "2", "--out", str(tmp_path / "out")],
                          capture_output=True, text=True, timeout=240, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    import pandas as pd
    table = pd.read_csv(tmp_path / "out" / "sweep.csv")
    assert len(table) == 18 and table["error"].isna().all()
    # Harder acceleration keeps the followers nearer their places.
    by_accel = table.groupby("nodes.wing*.agent.accelLimit")["mean_distance"].mean()
    assert by_accel.iloc[-1] < by_accel.iloc[0]
    assert "the least acceleration limit" in done.stdout


def test_help_shows_the_signatures():
    assert str(inspect.signature(hostsim.run)) == (
        "(scene, frames=None, display=True, plugins=None, *, trace=False, out=None, "
        "viewer=True, gltf=False, save=None, save_recorded=None)")
    assert str(inspect.signature(hostsim.validate)).startswith(
        "(plugins, level='standard', only=None, skip=None, seed=None")
    assert str(inspect.signature(hostsim.sweep)).startswith("(scene, vary, client=None, *")
    for thing in (hostsim.run, hostsim.validate, hostsim.sweep, hostsim.Scene, hostsim.Run,
                  hostsim.Run.write, hostsim.Scene.load, hostsim.figures):
        assert inspect.getdoc(thing), thing


def test_the_stubs_name_the_public_api():
    package = pathlib.Path(hostsim.__file__).parent
    assert (package / "py.typed").exists()
    stub = ast.parse((package / "__init__.pyi").read_text())
    named = {n.name for n in stub.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))} | \
        {t.id for n in stub.body if isinstance(n, ast.AnnAssign) for t in [n.target]}
    assert set(hostsim.__all__) <= named
    run_stub = next(n for n in stub.body if isinstance(n, ast.FunctionDef) and n.name == "run")
    assert [a.arg for a in run_stub.args.args + run_stub.args.kwonlyargs] == \
        list(inspect.signature(hostsim.run).parameters)
    ast.parse((package / "_hostsim.pyi").read_text())
