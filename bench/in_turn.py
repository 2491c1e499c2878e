#!/usr/bin/env python3
"""Times shell commands in turn: each round runs every command once, so that
a machine whose speed drifts over minutes (a shared virtual machine) slows
them all alike and their ratios hold. Hyperfine runs one command's runs
back to back instead; on an AMD EPYC VM (15 cores) a W2 run took from 80
to 160 ms within one such series.

  in_turn.py --runs N --export-json FILE [--requests-of PATH] [--prepare CMD] CMD [[--prepare CMD] CMD ...]

Each command runs under sh -c after its own --prepare command (untimed); one
warm-up round goes first. The time of sh -c true is taken off each run. The
JSON file holds {"results": [{"command", "median", "times"}]}, in seconds,
in the order given, as hyperfine's --export-json does. With --requests-of,
each result also holds "requests" and "request_kib": the medians of the
read requests that the disk holding PATH completed during each run, and of
their mean size, from /proc/diskstats (none where no line of it is that
disk's).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time


def timed(command):
    start = time.perf_counter()
    subprocess.run(["sh", "-c", command], check=False, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def disk_reads(path):
    """(read requests completed, sectors read) of the disk holding `path`,
    or None where /proc/diskstats has no line for it."""
    if path is None:
        return None
    device = os.stat(path).st_dev
    try:
        with open("/proc/diskstats") as stats:
            for line in stats:
                fields = line.split()
                if (int(fields[0]), int(fields[1])) == (os.major(device), os.minor(device)):
                    return int(fields[3]), int(fields[5])
    except OSError:
        pass
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, required=True)
    parser.add_argument("--export-json", required=True)
    parser.add_argument("--requests-of")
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
    reads = [[] for _ in commands]  # (requests, KiB a request) of each run
    for round_ in range(args.runs + 1):
        for (prepare, command), kept, read in zip(commands, times, reads):
            subprocess.run(["sh", "-c", prepare], check=True, stdout=subprocess.DEVNULL)
            before = disk_reads(args.requests_of)
            took = max(0.0, timed(command) - shell)
            after = disk_reads(args.requests_of)
            if round_ > 0:
                kept.append(took)
                if before and after:
                    requests, sectors = after[0] - before[0], after[1] - before[1]
                    read.append((requests, sectors * 512 / 1024 / requests if requests else 0.0))
    results = [{"command": command, "median": statistics.median(kept), "times": kept}
               for (_, command), kept in zip(commands, times)]
    for result, read in zip(results, reads):
        if read:
            result["requests"] = statistics.median(r for r, _ in read)
            result["request_kib"] = statistics.median(k for _, k in read)
    with open(args.export_json, "w") as out:
        json.dump({"results": results}, out)


if __name__ == "__main__":
    sys.exit(main())
