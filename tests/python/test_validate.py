"""validate() agrees with `hostsim validate --json`."""

import json

import pytest

import hostsim
from conftest import tool

PLUGINS = [f"{hostsim.default_plugin_folder()}/Formation.dlo",
           f"{hostsim.default_plugin_folder()}/Pursuit.dlo"]


def test_validate_gives_the_records_of_the_command(tmp_path):
    tool("validate", *PLUGINS, "--level", "quick", "--seed", "7", "--json", tmp_path / "r.json")
    expected = json.loads((tmp_path / "r.json").read_text())
    report = hostsim.validate(PLUGINS, level="quick", seed=7)
    assert (report.seed, report.level, report.exit_code) == (7, "quick", expected["exitCode"])
    assert len(report) == len(expected["checks"])
    for ours, theirs in zip(report, expected["checks"]):
        assert set(ours) == set(theirs)
        assert {k: v for k, v in ours.items() if k != "seconds"} == \
            {k: v for k, v in theirs.items() if k != "seconds"}
    assert all(r["result"] == "PASS" for r in report)


def test_only_and_skip_choose_the_checks():
    report = hostsim.validate(PLUGINS[1], level="quick", only=["exports", "descriptor"])
    assert [r["check"] for r in report] == ["exports", "descriptor"]
    report = hostsim.validate(PLUGINS[1], level="quick", skip="save-load", only=None)
    assert "save-load" not in [r["check"] for r in report] and len(report) > 5


# (case, arguments): the tool's message for the same arguments.
BAD = [
    ("missing plug-in", dict(plugins="missing.dlo"), ["missing.dlo"]),
    ("unknown check", dict(plugins=PLUGINS[0], only="exprots"), [PLUGINS[0], "--only", "exprots"]),
    ("unknown level", dict(plugins=PLUGINS[0], level="thorough"),
     [PLUGINS[0], "--level", "thorough"]),
    ("nothing left", dict(plugins=PLUGINS[0], only="exports", skip="exports"),
     [PLUGINS[0], "--only", "exports", "--skip", "exports"]),
]


@pytest.mark.parametrize("case,kwargs,args", BAD, ids=[b[0] for b in BAD])
def test_bad_arguments_raise_the_tools_message(case, kwargs, args):
    done = tool("validate", *args, check=False)
    assert done.returncode == 2
    with pytest.raises(hostsim.UsageError) as e:
        hostsim.validate(**kwargs)
    assert e.value.message == done.stderr.strip()


def test_a_missing_tool_is_said_and_leaves_no_report_file(tmp_path, monkeypatch):
    temp = tmp_path / "temp"
    temp.mkdir()
    monkeypatch.setattr(hostsim._run.tempfile, "tempdir", str(temp))
    monkeypatch.setattr(hostsim._run._build, "TOOL", str(tmp_path / "no-hostsim"))
    with pytest.raises(hostsim.Error, match="the build's hostsim tool is missing") as e:
        hostsim.validate(PLUGINS, level="quick")
    assert e.value.exit_code == 1
    assert list(temp.iterdir()) == []
