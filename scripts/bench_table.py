#!/usr/bin/env python3
"""Reads the JSON of bench_behaviors and prints the medians per agent and the
goals' ratios, every figure from the same run.

  bench_table.py bench.json [--markdown]
"""
import json
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def medians(path):
    """Median ns per agent of every benchmark, by its name without the aggregate suffix.

    CPU time, not wall time: the figures are single-threaded, and on a shared machine
    the wall time also counts the time other processes held the processor."""
    with open(path) as f:
        data = json.load(f)
    runs, plain = {}, {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            print(f"error in {b['name']}: {b.get('error_message', '')}", file=sys.stderr)
            continue
        aggregate = b.get("run_type") == "aggregate"
        if aggregate and b.get("aggregate_name") != "median":
            continue
        ns = b["cpu_time"] * UNIT_NS[b.get("time_unit", "ns")] / (b.get("agents") or 1.0)
        if aggregate:
            runs[b["run_name"]] = ns
        else:
            plain.setdefault(b.get("run_name", b["name"]), []).append(ns)
    # Without repetitions there are no aggregates: take the median of the runs.
    for name, values in plain.items():
        if name not in runs:
            values.sort()
            runs[name] = values[len(values) // 2]
    return data.get("context", {}), runs


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    markdown = "--markdown" in argv
    context, m = medians(argv[1])

    def get(name):
        return m.get(name)

    rows = []  # (what, ns per agent, ratio text)
    goals = []  # (goal, measured, limit, holds)

    def ratio(a, b):
        return None if a is None or b is None or b == 0 else a / b

    def rx(a, b):
        r = ratio(a, b)
        return "n/a" if r is None else f"{r:.2f}x"

    def fmt(x, digits=2):
        return "n/a" if x is None else f"{x:.{digits}f}"

    def goal(text, value, limit, unit="x"):
        holds = value is not None and value <= limit
        goals.append((text, value, limit, unit, holds))

    # Pursuit.
    p = {d: get(f"BM_PursuitComputeSteering/display:{d}") for d in (0, 1)}
    pf = {d: get(f"BM_PursuitFloor/display:{d}") for d in (0, 1)}
    pl = get("BM_PursuitLimit")
    for d in (0, 1):
        label = "off" if d == 0 else "on"
        rows.append((f"Pursuit ComputeSteering, 10,000 agents, display {label}", p[d],
                     f"{rx(p[d], pf[d])} floor, {rx(p[d], pl)} limit"))
        rows.append((f"  interface floor, display {label}", pf[d], f"{rx(pf[d], pl)} limit"))
    rows.append(("  limit (plain arrays)", pl, ""))
    rows.append(("Pursuit UpdateTracking, per step", get("BM_PursuitUpdateTracking"), ""))
    goal("Pursuit ComputeSteering / interface floor, display off", ratio(p[0], pf[0]), 1.3)

    # Formation.
    for kind, label in ((0, "agent leader"), (1, "keyed leader")):
        for n in (10, 100, 1000, 10000):
            f = get(f"BM_FormationComputeSteering/followers:{n}/leader:{kind}")
            ff = get(f"BM_FormationFloor/followers:{n}/leader:{kind}")
            lim = get(f"BM_FormationLimit/followers:{n}")
            extra = f", {rx(f, lim)} limit" if lim is not None else ""
            rows.append((f"Formation ComputeSteering, {n:,} followers, {label}", f,
                         f"{rx(f, ff)} floor{extra}"))
            goal(f"Formation / interface floor, {n:,} followers, {label}", ratio(f, ff), 1.5)
        for n in (10, 100, 1000, 10000):
            ff = get(f"BM_FormationFloor/followers:{n}/leader:{kind}")
            rows.append((f"  interface floor, {n:,} followers, {label}", ff, ""))
        f100 = get(f"BM_FormationComputeSteering/followers:100/leader:{kind}")
        f10k = get(f"BM_FormationComputeSteering/followers:10000/leader:{kind}")
        ff100 = get(f"BM_FormationFloor/followers:100/leader:{kind}")
        ff10k = get(f"BM_FormationFloor/followers:10000/leader:{kind}")
        rows.append((f"  growth 100 -> 10,000 followers, {label}", None,
                     f"plug-in {rx(f10k, f100)}, interface floor {rx(ff10k, ff100)}"))
        goal(f"Formation per follower, 10,000 / 100 followers, {label}", ratio(f10k, f100), 1.3)
    for n in (100, 10000):
        rows.append((f"  limit (plain arrays), {n:,} followers", get(f"BM_FormationLimit/followers:{n}"), ""))
    for kind, label in ((0, "agent leader"), (1, "keyed leader")):
        rows.append((f"Formation UpdateTracking, per step, {label}",
                     get(f"BM_FormationUpdateTracking/leader:{kind}"), ""))
    r10 = get("BM_ParameterRead/entries:10")
    r10k = get("BM_ParameterRead/entries:10000")
    rows.append(("Stand-in parameter read, tables of 10 entries", r10, ""))
    rows.append(("Stand-in parameter read, tables of 10,000 entries", r10k,
                 f"{rx(r10k, r10)} the cost at 10"))
    d100 = get("BM_FormationDrawHelpers/followers:100")
    d10k = get("BM_FormationDrawHelpers/followers:10000")
    rows.append(("Formation DrawHelpers, per follower drawn, 100 followers", d100, ""))
    rows.append(("Formation DrawHelpers, per follower drawn, 10,000 followers", d10k,
                 f"{rx(d10k, d100)} the cost at 100"))

    # Whole steps.
    sp = get("BM_SimulationStepPursuit")
    sf = get("BM_SimulationStepFormation")
    rows.append(("Simulation step, 10,000 pursuers, per agent", sp,
                 "" if sp is None else
                 f"{1e9 / sp:,.0f} agent steps/s; {rx(sp, p[0])} the pursuit ComputeSteering, "
                 f"{rx(sp, pf[0])} its interface floor, {rx(sp, pl)} its limit"))
    rows.append(("Simulation step, 10,000-follower formation, per agent", sf,
                 "" if sf is None else f"{1e9 / sf:,.0f} agent steps/s"))
    goal("Simulation step, 10,000 pursuers, ns per agent", sp, 100.0, " ns")

    width = max(len(r[0]) for r in rows)
    if markdown:
        print("| Benchmark | Median, ns per agent | Ratios |")
        print("|---|---:|---|")
        for what, ns, text in rows:
            print(f"| {what.strip()} | {'' if ns is None and text else fmt(ns, 1)} | {text} |")
        print()
        print("| Goal | Measured | Limit | Holds |")
        print("|---|---:|---:|---|")
        for text, value, limit, unit, holds in goals:
            print(f"| {text} | {fmt(value)}{unit} | {limit:g}{unit} | {'yes' if holds else '**no**'} |")
    else:
        print(f"{'Benchmark':<{width}}  {'ns/agent':>9}  ratios")
        for what, ns, text in rows:
            shown = "" if ns is None and text else fmt(ns, 1)
            print(f"{what:<{width}}  {shown:>9}  {text}")
        print()
        gw = max(len(g[0]) for g in goals)
        for text, value, limit, unit, holds in goals:
            print(f"{text:<{gw}}  {fmt(value):>7}{unit} <= {limit:g}{unit}  {'holds' if holds else 'MISSED'}")
    if context:
        print()
        print(f"{context.get('host_name', '')}, {context.get('num_cpus', '?')} CPUs at "
              f"{context.get('mhz_per_cpu', '?')} MHz, {context.get('date', '')}, "
              f"library build {context.get('library_build_type', '?')}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
