#!/usr/bin/env python3
"""First-level data-cache misses per agent step of the simulation's step, counted by
callgrind's cache simulation with collection switched on only inside
hostsim::Simulation::Step.

  cachesim.py [--agents N[,N...]] [--frames F] [--build DIR] [--display] [--keep DIR]
  cachesim.py --parse CALLGRIND_OUT AGENT_STEPS

For each agent count it writes a pursuit scene (scripts/crowd_scene.py), runs
`hostsim run` under `valgrind --tool=callgrind --cache-sim=yes
--toggle-collect=hostsim::Simulation::Step()` (no helpers drawn unless
--display, so every step is a steady one), and splits the step's cost in three:

  own        the step's own code: everything the step runs that is not a behavior's
             or an observer's, i.e. the step's loops and what they call themselves
  behaviors  what the step hands to the behaviors (UpdateTracking, ComputeSteering,
             DrawHelpers, GetHelpersBox), with the stand-in's answers they ask for
  observers  the run's observers (the report's figures), not counted as step time

Each figure is per agent step (agents stepped, summed over the steps): instructions,
D1 read misses, D1 write misses and their sum.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STEP = "hostsim::Simulation::Step()"
OBSERVER = re.compile(r"::(BeforeStep|AfterTracking|AfterSteering|AfterStep)\(")
BEHAVIOR = re.compile(r"\.dlo\]\s*$")


def parse(path):
    """Inclusive costs of Step and of each function it calls directly."""
    out = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--tree=calling",
                          "--threshold=100", path], check=True, capture_output=True,
                         text=True).stdout
    lines = out.splitlines()
    events = None
    for line in lines:
        if line.startswith("Events shown:"):
            events = line.split(":", 1)[1].split()
    if not events:
        raise SystemExit(f"{path}: no events in callgrind_annotate's output")

    def costs(line):
        # Figures, each followed by "(xx.x%)" or a dot when there is none.
        head = line.split("*" if " * " in line else ">", 1)[0]
        head = re.sub(r"\([^)]*\)", "", head)
        vals = []
        for tok in head.split():
            vals.append(0 if tok == "." else int(tok.replace(",", "")))
        return dict(zip(events, vals))

    step, callees, inside = None, [], False
    for line in lines:
        if re.search(r"\s\*\s+\S*:" + re.escape(STEP) + r" \[", line):
            step, callees, inside = costs(line), [], True
            continue
        if inside:
            if re.search(r"\s>\s+", line):
                name = line.split(">", 1)[1].strip()
                callees.append((name, costs(line)))
            elif line.strip() == "":
                break
    if step is None:
        raise SystemExit(f"{path}: {STEP} not found")
    return events, step, callees


def split(events, step, callees):
    parts = {"own": dict(step), "behaviors": {e: 0 for e in events},
             "observers": {e: 0 for e in events}}
    for name, c in callees:
        kind = "observers" if OBSERVER.search(name) else "behaviors" if BEHAVIOR.search(name) else None
        if not kind:
            continue
        for e in events:
            parts[kind][e] += c.get(e, 0)
            parts["own"][e] -= c.get(e, 0)
    return parts


def table(parts, agent_steps, label):
    rows = []
    for name in ("own", "behaviors", "observers"):
        c = parts[name]
        d1 = c.get("D1mr", 0) + c.get("D1mw", 0)
        rows.append((name, c.get("Ir", 0) / agent_steps, c.get("D1mr", 0) / agent_steps,
                     c.get("D1mw", 0) / agent_steps, d1 / agent_steps))
    print(f"{label}: {agent_steps:,} agent steps")
    print(f"  {'part':<10} {'Ir':>9} {'D1mr':>7} {'D1mw':>7} {'D1 misses':>10}   per agent step")
    for name, ir, mr, mw, d1 in rows:
        print(f"  {name:<10} {ir:9.1f} {mr:7.2f} {mw:7.2f} {d1:10.2f}")
    return rows


def run(agents, frames, build, display, keep):
    work = keep or tempfile.mkdtemp(prefix="cachesim-")
    os.makedirs(work, exist_ok=True)
    scene = os.path.join(work, f"pursuit-{agents}.json")
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "crowd_scene.py"), "pursuit",
                    str(agents), scene, "--frames", str(frames)], check=True)
    out = os.path.join(work, f"callgrind-{agents}.out")
    cmd = ["valgrind", "--tool=callgrind", "--cache-sim=yes", f"--toggle-collect={STEP}",
           f"--callgrind-out-file={out}", os.path.join(build, "bin", "hostsim"), "run", scene,
           "--out", os.path.join(work, f"out-{agents}")]
    if not display:
        cmd.append("--no-display")
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(work, f"out-{agents}", f"crowd-pursuit-{agents}.report.json")) as f:
        steps = json.load(f)["performance"]["agentSteps"]
    events, step, callees = parse(out)
    return table(split(events, step, callees), steps,
                 f"{agents:,} pursuers, frames 0 to {frames}" +
                 (", helpers drawn" if display else ", no helpers drawn"))


def main(argv):
    if len(argv) >= 2 and argv[1] == "--parse":
        if len(argv) != 4:
            print(__doc__, file=sys.stderr)
            return 2
        events, step, callees = parse(argv[2])
        table(split(events, step, callees), int(argv[3]), argv[2])
        return 0
    agents, frames, display, keep = [1000, 10000], 20, False, None
    build = os.environ.get("VORN_BUILD_DIR", os.path.join(ROOT, "build", "release"))
    args = argv[1:]
    while args:
        a = args.pop(0)
        if a == "--agents" and args:
            agents = [int(x) for x in args.pop(0).split(",")]
        elif a == "--frames" and args:
            frames = int(args.pop(0))
        elif a == "--build" and args:
            build = args.pop(0)
        elif a == "--display":
            display = True
        elif a == "--keep" and args:
            keep = args.pop(0)
        else:
            print(__doc__, file=sys.stderr)
            return 2
    for n in agents:
        run(n, frames, build, display, keep)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
