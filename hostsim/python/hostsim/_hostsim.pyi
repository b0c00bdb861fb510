# Type stubs of the compiled part of hostsim (internal: use the hostsim package).
from typing import Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

class Records:
    first_frame: int
    last_frame: int
    node_names: list[str]
    node_agents: list[int]
    agent_names: list[str]
    agent_positions: npt.NDArray[np.float32]
    agent_velocities: npt.NDArray[np.float32]
    positions: npt.NDArray[np.float32]
    velocities: npt.NDArray[np.float32]
    speed: npt.NDArray[np.float32]
    alive: npt.NDArray[np.bool_]
    distances: npt.NDArray[np.float32]
    pair_agents: list[str]
    pair_behaviors: list[str]
    pair_kinds: list[str]
    report_json: str
    warnings: list[str]
    notes: list[str]
    messages: list[str]
    trace: str
    written: list[str]
    timings: list[Tuple[str, float]]

def run_scene(file: str, text: Union[str, bytes], frames: Optional[Tuple[int, int]] = ...,
              display: bool = ..., plugins: str = ..., trace: bool = ...,
              out: Optional[str] = ..., viewer: bool = ..., gltf: bool = ..., save: str = ...,
              save_recorded: str = ...) -> Tuple[int, str, Optional[Records]]: ...
def run_without_records(file: str, text: Union[str, bytes], display: bool = ...) -> Tuple[int, str, float]: ...
def saved_text(file: str, text: Union[str, bytes], plugins: str = ...) -> Tuple[int, str, str]: ...
def check_scene(file: str, text: Union[str, bytes]) -> str: ...
def default_plugin_folder() -> str: ...
def shutdown() -> None: ...
