#!/usr/bin/env python3
"""The least address-space limit (`ulimit -v`) under which a run finishes:
status 0 with the bytes wanted. Found by bisection, in steps, between a
limit under which nothing starts and one under which the run finishes;
bench/run.sh prints it for the wide traces, and tests/e2e/limits_test.py
takes each thread count's from it.

  address_space.py [--threads N] [--step KIB] [--most KIB] [--timeout SECONDS]
                   --want OUTPUT WANTED [--want ...] -- COMMAND...

prints the least limit in KiB, or "-" where the run does not finish at
--most KiB (default 16 GiB), and after it how many runs were stopped
after --timeout seconds (default 20), taken as not finishing. COMMAND runs
with COBJSCAN_THREADS=N and each OUTPUT removed before it; it finishes when
its status is 0 and each OUTPUT holds the bytes of its WANTED file.
"""
import argparse
import os
import resource
import subprocess
import sys

KIB = 1 << 10


def run_under(command, limit_bytes, threads=None, timeout=600):
    """Runs `command` (a list) under an address-space limit of `limit_bytes`
    (none when None) on `threads` threads (COBJSCAN_THREADS; the program's
    own count when None); returns the CompletedProcess, output captured."""
    def limit():
        if limit_bytes:
            resource.setrlimit(resource.RLIMIT_AS, (limit_bytes, limit_bytes))

    env = dict(os.environ)
    env.pop("COBJSCAN_THREADS", None)
    if threads:
        env["COBJSCAN_THREADS"] = str(threads)
    return subprocess.run(command, capture_output=True, preexec_fn=limit, timeout=timeout, env=env)


def least_limit(finishes, most_kib, step_kib=100, least_kib=0):
    """The least multiple of `step_kib` KiB, from `least_kib` up to
    `most_kib`, at which `finishes(kib)` holds, taking it to hold at every
    limit above that and not at `least_kib`; None where it does not hold at
    `most_kib`."""
    high = -(-most_kib // step_kib)  # finishes at high steps, not at low
    if not finishes(high * step_kib):
        return None
    low = least_kib // step_kib
    while high - low > 1:
        middle = (low + high) // 2
        if finishes(middle * step_kib):
            high = middle
        else:
            low = middle
    return high * step_kib


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--threads", type=int)
    parser.add_argument("--step", type=int, default=100, help="KiB")
    parser.add_argument("--most", type=int, default=16 << 20, help="KiB")
    parser.add_argument("--timeout", type=float, default=20)
    parser.add_argument("--want", nargs=2, action="append", default=[], metavar=("OUTPUT", "WANTED"))
    parser.add_argument("command", nargs="+")
    options = parser.parse_args()
    wanted = []
    for output, path in options.want:
        with open(path, "rb") as f:
            wanted.append((output, f.read()))

    stopped = []

    def finishes(kib):
        for output, _ in wanted:
            if os.path.exists(output):
                os.remove(output)
        try:
            if run_under(options.command, kib * KIB, options.threads, options.timeout).returncode != 0:
                return False
        except subprocess.TimeoutExpired:
            stopped.append(kib)
            return False
        for output, want in wanted:
            with open(output, "rb") as f:
                if f.read() != want:
                    return False
        return True

    least = least_limit(finishes, options.most, options.step)
    print(("-" if least is None else str(least)) + (f" ({len(stopped)} stopped)" if stopped else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
