#!/usr/bin/env python3
"""Writes a large scene for `hostsim run`: N pursuers after one moving target,
or a formation of N followers recorded around a leader that pursues it.

  crowd_scene.py pursuit|formation N FILE [--frames F]
"""
import json
import math
import sys


def target():
    return {"name": "target", "keys": [{"frame": 0, "position": [-50, 0, 0]},
                                       {"frame": 1000, "position": [800, 300, 0]}]}


def pursuit(n, frames):
    side = math.ceil(math.sqrt(n))
    nodes = [target()]
    for i in range(n):
        a = 2.399963 * i  # golden angle: headings spread every way
        nodes.append({"name": f"p{i}",
                      "position": [(i % side - side // 2) * 4.0, (i // side - side // 2) * 4.0, 0],
                      "agent": {"speedLimit": 1.0 + (i % 5) * 0.2, "accelLimit": 0.1,
                                "velocity": [round(0.5 * math.cos(a), 4), round(0.5 * math.sin(a), 4), 0]}})
    return {"name": f"crowd-pursuit-{n}", "frames": {"start": 0, "end": frames}, "nodes": nodes,
            "behaviors": [{"class": "PursuitBehavior", "name": "chase", "params": {"target": "target"}}],
            "assign": [{"agent": f"p{i}", "behavior": "chase"} for i in range(n)]}


def formation(n, frames):
    side = math.ceil(math.sqrt(n))
    nodes = [target(), {"name": "leader", "position": [0, 0, 0],
                        "agent": {"speedLimit": 1.0, "accelLimit": 0.1}}]
    names = []
    for i in range(n):
        names.append(f"f{i}")
        nodes.append({"name": f"f{i}",
                      "position": [-3.0 * (i // side + 1), 3.0 * (i % side - side // 2), 0],
                      "agent": {"speedLimit": 1.5, "accelLimit": 0.1}})
    return {"name": f"crowd-formation-{n}", "frames": {"start": 0, "end": frames}, "nodes": nodes,
            "behaviors": [{"class": "PursuitBehavior", "name": "chase", "params": {"target": "target"}},
                          {"class": "FormationBehavior", "name": "ranks",
                           "params": {"formationObjects": names}}],
            "assign": [{"agent": "leader", "behavior": "chase"}] +
                      [{"agent": f, "behavior": "ranks"} for f in names],
            "actions": [{"frame": 0, "do": "open", "behavior": "ranks"},
                        {"frame": 0, "do": "pick", "control": 1010, "node": "leader"},
                        {"frame": 0, "do": "press", "control": 1009},
                        {"frame": 0, "do": "close"}]}


def main(argv):
    if len(argv) < 4 or argv[1] not in ("pursuit", "formation"):
        print(__doc__, file=sys.stderr)
        return 2
    frames = int(argv[argv.index("--frames") + 1]) if "--frames" in argv else 100
    scene = (pursuit if argv[1] == "pursuit" else formation)(int(argv[2]), frames)
    with open(argv[3], "w") as f:
        json.dump(scene, f, separators=(",", ":"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
