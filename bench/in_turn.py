#!/usr/bin/env python3
"""Times shell commands in turn: each round runs every command once, so that
a machine whose speed drifts over minutes (a shared virtual machine) slows
them all alike and their ratios hold. Hyperfine runs one command's runs
back to back instead; on an AMD EPYC VM (15 cores) a W2 run took from 80
to 160 ms within one such series.

  in_turn.py --runs N --export-json FILE [--prepare CMD] CMD [[--prepare CMD] CMD ...]

Each command runs under sh -c after its own --prepare command (untimed); one
warm-up round goes first. The time of sh -c true is taken off each run. The
JSON file holds {"results": [{"command", "median", "times"}]}, in seconds,
in the order given, as hyperfine's --export-json does.
"""
import argparse
import json
import statistics
import subprocess
import sys
import time


def timed(command):
    start = time.perf_counter()
    subprocess.run(["sh", "-c", command], check=False, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, required=True)
    parser.add_argument("--export-json", required=True)
    args, rest = parser.parse_known_args()
    commands = []  # (prepare, command)
    prepare = "true"
    while rest:
        word = rest.pop(0)
        if word == "--prepare":
            prepare = rest.pop(0)
        else:
            commands.append((prepare, word))
            prepare = "true"
    if not commands or args.runs < 1:
        parser.error("give at least one command and one run")

    shell = statistics.median(timed("true") for _ in range(20))
    times = [[] for _ in commands]
    for round_ in range(args.runs + 1):
        for (prepare, command), kept in zip(commands, times):
            subprocess.run(["sh", "-c", prepare], check=True, stdout=subprocess.DEVNULL)
            took = max(0.0, timed(command) - shell)
            if round_ > 0:
                kept.append(took)
    results = [{"command": command, "median": statistics.median(kept), "times": kept}
               for (_, command), kept in zip(commands, times)]
    with open(args.export_json, "w") as out:
        json.dump({"results": results}, out)


if __name__ == "__main__":
    sys.exit(main())
