"""The command line of the package: ``hostsim sweep`` (which the tool hands over to
``python3 -m hostsim sweep``)."""

import argparse
import json
import os
import sys

from ._errors import Error, UsageError


def parse_values(text):
    """V1,V2,... : each value as JSON when it reads as JSON (numbers, true, [1,2,0]), else as
    text; commas inside brackets, braces or quotes do not split."""
    values, depth, quoted, escaped, start = [], 0, False, False, 0
    for i, ch in enumerate(text + ","):
        if quoted:
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == '"':
                quoted = False
        elif ch == '"':
            quoted = True
        elif ch in "[{":
            depth += 1
        elif ch in "]}":
            depth -= 1
        elif ch == "," and depth == 0:
            part = text[start:i].strip()
            if not part:
                raise ValueError("an empty value")
            try:
                values.append(json.loads(part))
            except json.JSONDecodeError:
                values.append(part)
            start = i + 1
    if depth != 0 or quoted:
        raise ValueError("unbalanced brackets or quotes")
    return values


def parse_vary(items):
    vary = {}
    for item in items:
        path, sep, values = item.partition("=")
        if not sep or not path.strip():
            raise UsageError(f"--vary {item}: expected PATH=V1,V2,...")
        try:
            vary[path.strip()] = parse_values(values)
        except ValueError as e:
            raise UsageError(f"--vary {item}: expected PATH=V1,V2,... ({e})") from None
    return vary


def sweep_parser():
    p = argparse.ArgumentParser(
        prog="hostsim sweep",
        description="Run every combination of the values given as one variant of the scene, in "
                    "Dask worker processes; write sweep.csv (a row per variant: the values, the "
                    "report's figures, the run's time, its error) and sweep.svg.")
    p.add_argument("scene", metavar="SCENE", help="the scene file (JSON)")
    p.add_argument("--vary", action="append", required=True, metavar="PATH=V1,V2,...",
                   help="a field of the scene and its values, e.g. "
                        "behaviors.chase.params.targetScale=1,2,4 or "
                        "nodes.wing*.agent.accelLimit=0.1,0.25 (repeatable: every combination)")
    p.add_argument("--workers", type=int, metavar="N",
                   help="worker processes of the local cluster (default: the number of cores)")
    p.add_argument("--scheduler", metavar="ADDRESS",
                   help="run on the Dask cluster of this scheduler (tcp://HOST:PORT) instead")
    p.add_argument("--out", required=True, metavar="DIR", help="folder for the outputs")
    p.add_argument("--keep-runs", action="store_true",
                   help="also keep every variant's outputs, in DIR/runs/NUMBER/")
    p.add_argument("--frames", metavar="A:B", help="run only frames A to B (as hostsim run)")
    p.add_argument("--no-display", action="store_true",
                   help="pass display 0 to the behaviors and record no helpers")
    p.add_argument("--plugins", metavar="DIR",
                   help="folder of the behavior plug-ins (default: the build's)")
    return p


def sweep_main(argv):
    from ._sweep import sweep
    args = sweep_parser().parse_args(argv)
    if args.workers is not None and args.scheduler:
        raise UsageError("--workers and --scheduler: expected one of them (the cluster of a "
                         "scheduler has its own workers)")
    if args.workers is not None and args.workers < 1:
        raise UsageError(f"--workers {args.workers}: expected a number of workers of at least 1")
    table = sweep(args.scene, parse_vary(args.vary), client=args.scheduler,
                  workers=args.workers, frames=args.frames, display=not args.no_display,
                  plugins=args.plugins, out=args.out, keep_runs=args.keep_runs)
    failed = int(table["error"].notna().sum())
    out = os.path.abspath(args.out)
    print(f"{len(table)} variants, {failed} failed")
    print(f"wrote {os.path.join(out, 'sweep.csv')}, {os.path.join(out, 'sweep.svg')}")
    return 1 if failed else 0


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if not argv or argv[0] in ("-h", "--help"):
        print("usage: hostsim sweep SCENE --vary PATH=V1,V2,... [--vary ...] [--workers N] "
              "[--scheduler ADDRESS] --out DIR [--keep-runs]\n"
              "(hostsim sweep --help for more)")
        return 0 if argv else 2
    if argv[0] != "sweep":
        print(f"hostsim: {argv[0]}: expected the command sweep (the others are the "
              "hostsim tool's)", file=sys.stderr)
        return 2
    try:
        return sweep_main(argv[1:])
    except Error as e:
        print(f"hostsim sweep: {e.message}", file=sys.stderr)
        return e.exit_code if e.exit_code in (1, 2) else 1
    except KeyboardInterrupt:
        print("hostsim sweep: interrupted", file=sys.stderr)
        return 130
