#!/usr/bin/env python3
"""Instructions per agent of the kernels, the plug-ins and the step, counted by callgrind.

  instructions.py [--build DIR] [--keep DIR] [MEASURE...]

Runs build/release/bin/bench_instructions once per measure under `valgrind --tool=callgrind`
and divides the inclusive instruction count of the function each measure names by its units
(agents times passes, or the function's calls). Without MEASURE, every measure; the ratios of the
goals follow the table. Needs Debian's `valgrind`.
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def inclusive(path, symbol):
    """Instructions and calls of every call arc into the function whose name starts with `symbol`
    (recursive calls left out)."""
    names, fn, target = {}, None, None
    ir = calls = 0
    columns = 1
    pending = False

    def name_of(text):
        m = re.match(r"\((\d+)\)(?: (.*))?$", text)
        if not m:
            return text
        if m.group(2):
            names[m.group(1)] = m.group(2)
        return names.get(m.group(1), "")

    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("positions:"):
                columns = len(line.split(":", 1)[1].split())
            elif line.startswith("fn="):
                fn = name_of(line[3:])
            elif line.startswith("cfn="):
                target = name_of(line[4:])
            elif line.startswith("calls="):
                pending = target is not None and target.startswith(symbol) and \
                    not (fn or "").startswith(symbol)
                if pending:
                    calls += int(line[6:].split()[0])
            elif pending and line and line[0] in "0123456789+-*":
                parts = line.split()
                ir += int(parts[columns]) if len(parts) > columns else 0
                pending = False
    return ir, calls


def run(binary, measure, work):
    out = os.path.join(work, f"callgrind-{measure}.out")
    listed = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                             binary, measure], check=True, capture_output=True, text=True).stdout
    rows = []
    for line in listed.splitlines():
        if not line.startswith("count "):
            continue
        _, units, symbol = line.split(" ", 2)
        ir, calls = inclusive(out, symbol)
        per = ir / (int(units) if int(units) else max(calls, 1))
        rows.append((symbol, per))
    return rows


def main(argv):
    build = os.path.join(ROOT, "build", "release")
    keep = None
    names = []
    args = iter(argv[1:])
    for a in args:
        if a == "--build":
            build = next(args)
        elif a == "--keep":
            keep = next(args)
        elif a.startswith("-"):
            print(__doc__, file=sys.stderr)
            return 2
        else:
            names.append(a)
    binary = os.path.join(build, "bin", "bench_instructions")
    listing = subprocess.run([binary], check=True, capture_output=True, text=True).stdout
    known = [line.split()[0] for line in listing.splitlines() if line.strip()]
    work = keep or tempfile.mkdtemp(prefix="instructions-")
    os.makedirs(work, exist_ok=True)
    figures = {}
    print(f"{'measure':<26} {'function':<40} {'Ir':>8}")
    for m in names or known:
        for symbol, per in run(binary, m, work):
            figures[(m, symbol)] = per
            print(f"{m:<26} {symbol:<40} {per:8.1f}")
    def get(m, sym):
        return next((v for (mm, s), v in figures.items() if mm == m and s.startswith(sym)), None)
    limit, floor = get("pursuit-limit", "bench::LimitPursuit"), get("pursuit-floor", "bench::Floor")
    steering = get("pursuit-steering", "PursuitBehavior")
    step, stepSteering = get("step-pursuit", "hostsim::Simulation"), get("step-pursuit", "Pursuit")
    arithmetic = get("step-arithmetic", "bench::LimitStep")
    print()
    if limit and floor:
        print(f"floor / limit                           {floor / limit:6.2f}x")
    if limit and steering:
        print(f"ComputeSteering / limit                 {steering / limit:6.2f}x")
    if step and stepSteering and arithmetic:
        own = step - stepSteering
        print(f"step's own part / step arithmetic       {own / arithmetic:6.2f}x"
              f"   (own part {own:.1f})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
