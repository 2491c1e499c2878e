#!/usr/bin/env python3
"""cobjscan on one thread over a trace that is cut short while it is read:
the run reports the failed read on standard output, with status 1 and an
emptied log, never a crash. strace slows every mapping of the run by
0.2 s, and the trace (16 windows of 4 MiB) is cut once the first window is
mapped.

  cut_short_test.py --program PATH
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
WINDOW_MAPPED = b"4194304, PROT_READ, MAP_PRIVATE, "
LINE = b"<TraceEvent>SELECT 1</TraceEvent>\r\n-- CACHEOBJECT \"DSN=a\" QX TABLE S.T</TraceEvent>\r\n"


def first_window_mapped(calls):
    if not os.path.exists(calls):
        return False
    with open(calls, "rb") as f:
        return WINDOW_MAPPED in f.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    args = parser.parse_args()
    if not shutil.which("strace"):
        print("skipped: needs strace")
        return SKIPPED
    with tempfile.TemporaryDirectory() as folder:
        trace = os.path.join(folder, "cut.trc")
        log = os.path.join(folder, "cut.log")
        with open(trace, "wb") as f:
            f.write(LINE * ((64 << 20) // len(LINE)))
        with open(log, "wb") as f:
            f.write(b"the last run's log\n")
        calls = os.path.join(folder, "calls.txt")
        run = subprocess.Popen(
            ["strace", "-f", "-qq", "-o", calls, "-e", "trace=mmap", "-e", "inject=mmap:delay_exit=200000",
             args.program, "-l", log, trace],
            env=dict(os.environ, COBJSCAN_THREADS="1"), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # The first window of the trace mapped, 15 more to come.
        deadline = time.monotonic() + 60
        while not first_window_mapped(calls) and run.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        os.truncate(trace, 4096)
        try:
            out, err = run.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            run.kill()
            print("FAIL: the run did not end")
            return 1
        expected = f"Cannot read input file ({trace})\n".encode()
        failures = []
        if run.returncode != 1:
            failures.append(f"status {run.returncode}, expected 1")
        if out != expected:
            failures.append(f"output {out!r}, expected {expected!r}")
        if os.path.getsize(log) != 0:
            failures.append("the log was not emptied")
        for failure in failures:
            print("FAIL:", failure)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
