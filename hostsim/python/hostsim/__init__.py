"""hostsim: run scenes through the Vorn behavior plug-ins from Python.

    import hostsim
    scene = hostsim.Scene.load("examples/demo.json")
    scene["behaviors.chase.params.targetScale"] = 3
    run = hostsim.run(scene)
    run.positions          # frames x nodes x 3, float32, the values of NAME.csv
    run.distances          # frames x pairs, the values of NAME.distances.csv
    run.report             # NAME.report.json as a dict
    hostsim.sweep(scene, vary={"nodes.hunter*.agent.speedLimit": [1.2, 1.8, 2.4]})

See docs/python.md. The module is built for one interpreter (hostsim._build.INTERPRETER,
Debian's /usr/bin/python3 by default) and runs the plug-ins of its build.
"""

import sys as _sys

from . import _build

try:
    import numpy as _numpy  # noqa: F401  (the records are numpy arrays)
    from . import _hostsim
except ImportError as _e:
    raise ImportError(
        f"hostsim: this package was built for {_build.INTERPRETER} (Python "
        f"{_build.PYTHON_VERSION}) with its numpy; this is {_sys.executable} (Python "
        f"{_sys.version_info.major}.{_sys.version_info.minor}): {_e}") from _e

import atexit as _atexit

from ._errors import Error, OutputError, PathError, SceneError, UsageError
from ._run import Run, ValidateReport, run, validate
from ._scene import Scene
from ._sweep import FIGURES, figures, sweep

__all__ = ["Error", "FIGURES", "OutputError", "PathError", "Run", "Scene", "SceneError",
           "UsageError", "ValidateReport", "default_plugin_folder", "figures", "run", "sweep",
           "validate"]


def default_plugin_folder():
    """The build's folder of behavior plug-ins, which runs use unless told otherwise."""
    return _hostsim.default_plugin_folder()


# Nothing may call a plug-in while the interpreter goes away.
_atexit.register(_hostsim.shutdown)
