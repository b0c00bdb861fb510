#!/usr/bin/python3
"""How fast must the demo's wedge close in to keep its followers within a unit of their places?

A follower closes in on its place at the leader's speed plus a closing speed: its acceleration
limit times its distance over its speed relative to the leader, capped at its speed limit. This
sweeps the followers' acceleration and speed limits on a local Dask cluster, writes sweep.csv
and sweep.svg, and prints the variants that kept the followers closest.

    PYTHONPATH=build/release/python /usr/bin/python3 examples/sweep_closing_speed.py \\
        [--workers N] [--out DIR]
"""
import argparse
import os

import hostsim

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workers", type=int, default=None,
                        help="worker processes (default: the number of cores)")
    parser.add_argument("--out", default="sweep-closing-speed", help="folder for the outputs")
    args = parser.parse_args()

    scene = hostsim.Scene.load(os.path.join(HERE, "demo.json"))
    table = hostsim.sweep(scene, vary={
        "nodes.wing*.agent.accelLimit": [0.1, 0.15, 0.2, 0.25, 0.35, 0.5],
        "nodes.wing*.agent.speedLimit": [2.0, 2.5, 3.5],
    }, workers=args.workers, display=False, out=args.out)

    ran = table[table["error"].isna()]
    best = ran.sort_values(["share_within_1", "mean_distance"], ascending=[False, True])
    columns = ["nodes.wing*.agent.accelLimit", "nodes.wing*.agent.speedLimit", "mean_distance",
               "p95_distance", "share_within_1"]
    print(best[columns].head(5).to_string(index=False))
    within = ran[ran["p95_distance"] <= 1.0]
    if len(within):
        slowest = within.sort_values("nodes.wing*.agent.accelLimit").iloc[0]
        print(f"the least acceleration limit at which 95% of the followers keep a mean distance "
              f"of at most 1 unit: {slowest['nodes.wing*.agent.accelLimit']} "
              f"(speed limit {slowest['nodes.wing*.agent.speedLimit']})")
    else:
        print("no variant kept 95% of the followers at a mean distance of at most 1 unit")
    print(f"wrote {os.path.join(args.out, 'sweep.csv')} and {os.path.join(args.out, 'sweep.svg')}")
    return 1 if len(ran) < len(table) else 0


if __name__ == "__main__":
    raise SystemExit(main())
