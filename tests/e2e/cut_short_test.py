#!/usr/bin/env python3
"""cobjscan over a trace that is changed while it is read, on one thread
(through mapped windows) and on four (through positional reads). Cut
short, or rewritten with another trace of the same size or a longer one
(in place, or emptied first), the run reports the failed read on standard output, with
status 1 and an emptied log, never a crash nor a list of neither version.
Appended to, it lists the trace as opened, its last line, which was being
written, read whole. strace slows the run's reading calls (each mapping by
0.2 s, each positional read of a cached chunk by 20 ms), and the trace is
changed once the first of them was made; a cut is at a page's end, or
inside a cache-object line, which then reads as malformed but must not
count.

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
# The same line but for the object's name, for a trace of the same size.
OTHER_LINE = LINE.replace(b"S.T<", b"S.U<")
# The line being written as the run starts, and what is appended to it.
LAST_LINE = b"<TraceEvent>-- CACHEOBJECT \"DSN=a\" QX TABLE S.PA"
APPENDED = b"RT</TraceEvent>\r\n" + LINE.replace(b"S.T<", b"S.LATER<") * 1000
APPENDED_LOG = b"DSN=a ( QX ) TABLE - PART\nDSN=a ( QX ) TABLE - T\n"
MIB = 1 << 20
# The first place past the first page inside a cache-object line's
# connection string: cut there, the line reads as malformed.
IN_CONNECTION = (LINE * 100).index(b'"DSN=', 4096) + 3
MAPPED = ("1", "mmap:delay_exit=200000")
CHUNKS = ("4", "preadv2:delay_exit=20000", b"iov_len=65536}]")
CHANGES = ("rewritten in place", "rewritten", "rewritten longer in place", "rewritten longer", "appended to")


def trace_bytes(size, change):
    """The trace as the run starts: whole lines of about `size` bytes, and
    a line being written unless it is to be cut."""
    return LINE * (size // len(LINE)) + (b"" if change[0] == "cut" else LAST_LINE)


def ways(window_size):
    """threads, the call slowed, what strace shows of the first call on the
    trace (a window mapped: window_size bytes, or the whole trace where it
    is smaller; a block read), the trace's size, the change: cut at an
    offset, rewritten in place or emptied and rewritten, or appended to"""
    def mapped(size, change):
        first = min(len(trace_bytes(size, change)), window_size)
        return MAPPED + (f"{first}, PROT_READ, MAP_PRIVATE, ".encode(), size, change)
    return [
        mapped(64 * MIB, ("cut", 4096)),
        mapped(8 * MIB, ("cut", IN_CONNECTION)),
        CHUNKS + (64 * MIB, ("cut", 4096)),
    ] + [mapped(16 * MIB, (change,)) for change in CHANGES] + [CHUNKS + (16 * MIB, (change,)) for change in CHANGES]


def change_trace(trace, size, change):
    if change[0] == "cut":
        os.truncate(trace, change[1])
    elif change[0] == "appended to":
        with open(trace, "ab") as f:
            f.write(APPENDED)
    else:
        # Longer by as many lines as an append would add.
        lines = size // len(LINE) + (1000 if "longer" in change[0] else 0)
        with open(trace, "r+b" if change[0].endswith("in place") else "wb") as f:
            f.write(OTHER_LINE * lines + LAST_LINE)


def first_call_made(calls, call):
    if not os.path.exists(calls):
        return False
    with open(calls, "rb") as f:
        return call in f.read()


def changed_run(program, folder, threads, inject, call, size, change):
    trace = os.path.join(folder, "cut.trc")
    log = os.path.join(folder, "cut.log")
    calls = os.path.join(folder, "calls.txt")
    with open(trace, "wb") as f:
        f.write(trace_bytes(size, change))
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
    change_trace(trace, size, change)
    try:
        out, _ = run.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        run.kill()
        return ["the run did not end"]
    appended = change[0] == "appended to"
    expected = b"" if appended else f"Cannot read input file ({trace})\n".encode()
    failures = []
    if run.returncode != (0 if appended else 1):
        failures.append(f"status {run.returncode}, expected {0 if appended else 1}")
    if out != expected:
        failures.append(f"output {out!r}, expected {expected!r}")
    with open(log, "rb") as f:
        written = f.read()
    if written != (APPENDED_LOG if appended else b""):
        failures.append(f"the log holds {written[:200]!r}")
    return [f"{threads} thread(s), {' at '.join(map(str, change))}: {failure}" for failure in failures]


if __name__ == "__main__":
    run_ways(changed_run, ways, numbers=["window-size"])
