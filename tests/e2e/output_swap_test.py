#!/usr/bin/env python3
"""cobjscan with an output path that another process swaps for a link to
the trace (or makes one, where none was) after the program checked the
path and before it opens it: the output is refused as the trace with
status 1, and neither the trace nor the link is changed. strace holds the output's open for 2 s, and the link is renamed
over the path 1 s after the start.

  output_swap_test.py --program PATH
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from traced import run_ways, traced_environment  # noqa: E402
TRACE = b'<TraceEvent>-- CACHEOBJECT "DSN=a" QX TABLE S.T</TraceEvent>\r\n' * 100
# options before the path, whether the path names a file before the run,
# and the message that refuses it; a path not there is created exclusively,
# so that a link made meanwhile is never taken for a file the run created
# (and removed, with the trace it leads to)
WAYS = [
    (["-l"], True, "Cannot open output file (out) for writing: it is the input file.\n"),
    (["-l", "-s"], True, "Cannot open script file (out) for writing: it is the input file.\n"),
    (["-l"], False, "Cannot open output file (out) for writing: it is the input file.\n"),
]


def swapped_run(program, folder, options, exists, message):
    trace = os.path.join(folder, "t.trc")
    out = os.path.join(folder, "out")
    for name in (trace, out, out + ".link"):
        if os.path.lexists(name):
            os.remove(name)
    with open(trace, "wb") as f:
        f.write(TRACE)
    if exists:
        with open(out, "wb") as f:
            f.write(b"the last run's output\n")
    env = traced_environment(os.environ)
    run = subprocess.Popen(
        ["strace", "-f", "-qq", "-o", os.devnull, "-P", "out", "-e", "trace=openat", "-e",
         "inject=openat:delay_enter=2000000", program] + options + ["out", "t.trc"],
        cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(1)
    os.symlink("t.trc", out + ".link")
    os.rename(out + ".link", out)
    try:
        stdout, _ = run.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        run.kill()
        return ["the run did not end"]
    failures = []
    if run.returncode != 1:
        failures.append(f"status {run.returncode}, expected 1")
    if stdout.decode("latin-1") != message:
        failures.append(f"output {stdout!r}, expected {message!r}")
    if not os.path.exists(trace):
        failures.append("the trace was removed")
    else:
        with open(trace, "rb") as f:
            if f.read() != TRACE:
                failures.append("the trace was changed")
    if not os.path.islink(out):
        failures.append("the link was removed")
    state = "there" if exists else "not there"
    return [f"{' '.join(options)} out ({state}): {failure}" for failure in failures]


if __name__ == "__main__":
    run_ways(swapped_run, WAYS)
