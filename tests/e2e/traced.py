"""What the end-to-end tests whose runs go under strace share: the
environment a traced program needs, and the frame that runs each way of a
test and reports its failures."""

import argparse
import os
import shutil
import sys
import tempfile

SKIPPED = 77  # the exit status CTest is told means "skipped"


def traced_environment(env):
    """`env` for a program under strace: LeakSanitizer cannot run under a
    tracer."""
    env = dict(env)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    return env


def run_ways(run_way, ways, numbers=()):
    """Parses --program, and --NAME for each of `numbers` (integers the
    build passes), then runs run_way(program, folder, *way) for each of
    `ways` in one temporary folder, each returning its failures; prints
    them and exits 1 when there are any, 77 without strace. With `numbers`,
    `ways` is a function that makes the ways from their values."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    for name in numbers:
        parser.add_argument(f"--{name}", type=int, required=True)
    args = parser.parse_args()
    if numbers:
        ways = ways(*(getattr(args, name.replace("-", "_")) for name in numbers))
    if not shutil.which("strace"):
        print("skipped: needs strace")
        sys.exit(SKIPPED)
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for way in ways:
            failures += run_way(os.path.abspath(args.program), folder, *way)
    for failure in failures:
        print("FAIL:", failure)
    sys.exit(1 if failures else 0)
