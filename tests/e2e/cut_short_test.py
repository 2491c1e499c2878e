#!/usr/bin/env python3
"""cobjscan over a trace that is cut short while it is read, on one thread
(through mapped windows) and on four (through positional reads): the run
reports the failed read on standard output, with status 1 and an emptied
log, never a crash nor a shorter list. strace slows the run's reading
calls (each mapping by 0.2 s, each positional read of a cached chunk by 20 ms), and the
trace is cut once the first of them was made: at a page's end, or inside
a cache-object line, which then reads as malformed but must not count.

  cut_short_test.py --program PATH --window-size BYTES

BYTES is the size of the windows that one thread maps (the build passes
kMappedWindowSize): the first window of a trace is that many bytes of it,
or the whole trace where it is smaller.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from traced import run_ways, traced_environment  # noqa: E402
LINE = b"<TraceEvent>SELECT 1</TraceEvent>\r\n-- CACHEOBJECT \"DSN=a\" QX TABLE S.T</TraceEvent>\r\n"
MIB = 1 << 20
# The first place past the first page inside a cache-object line's
# connection string: cut there, the line reads as malformed.
IN_CONNECTION = (LINE * 100).index(b'"DSN=', 4096) + 3


def ways(window_size):
    """threads, the call slowed, what strace shows of the first call on the
    trace (a window mapped, a block read), the trace's size, where it is cut"""
    def first_window(size):
        return f"{min(len(LINE) * (size // len(LINE)), window_size)}, PROT_READ, MAP_PRIVATE, ".encode()
    return [
        ("1", "mmap:delay_exit=200000", first_window(64 * MIB), 64 * MIB, 4096),
        ("1", "mmap:delay_exit=200000", first_window(8 * MIB), 8 * MIB, IN_CONNECTION),
        ("4", "preadv2:delay_exit=20000", b"iov_len=65536}]", 64 * MIB, 4096),
    ]


def first_call_made(calls, call):
    if not os.path.exists(calls):
        return False
    with open(calls, "rb") as f:
        return call in f.read()


def cut_short(program, folder, threads, inject, call, size, cut_at):
    trace = os.path.join(folder, "cut.trc")
    log = os.path.join(folder, "cut.log")
    calls = os.path.join(folder, "calls.txt")
    with open(trace, "wb") as f:
        f.write(LINE * (size // len(LINE)))
    with open(log, "wb") as f:
        f.write(b"the last run's log\n")
    if os.path.exists(calls):
        os.remove(calls)
    syscall = inject.split(":")[0]
    run = subprocess.Popen(
        ["strace", "-f", "-qq", "-o", calls, "-e", f"trace={syscall}", "-e", f"inject={inject}",
         program, "-l", log, trace],
        env=traced_environment(dict(os.environ, COBJSCAN_THREADS=threads)), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    while not first_call_made(calls, call) and run.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    os.truncate(trace, cut_at)
    try:
        out, _ = run.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        run.kill()
        return ["the run did not end"]
    expected = f"Cannot read input file ({trace})\n".encode()
    failures = []
    if run.returncode != 1:
        failures.append(f"status {run.returncode}, expected 1")
    if out != expected:
        failures.append(f"output {out!r}, expected {expected!r}")
    if os.path.getsize(log) != 0:
        failures.append("the log was not emptied")
    return [f"{threads} thread(s), cut at {cut_at}: {failure}" for failure in failures]


if __name__ == "__main__":
    run_ways(cut_short, ways, numbers=["window-size"])
