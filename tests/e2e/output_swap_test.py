#!/usr/bin/env python3
"""cobjscan with a path that another process swaps for a link to another
file of the run (or makes one, where none was) after the program checked
the path and before it opens it: an output that turns out to be the trace,
the password file, the log or standard output's or error's file, and a
trace that turns out to be standard output, are refused with status 1, and
no file is changed. strace holds one open for 2 s, and the link is renamed
over the path 1 s after the start.

  output_swap_test.py --program PATH
"""

import dataclasses
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from traced import run_ways, traced_environment  # noqa: E402
TRACE = b'<TraceEvent>-- CACHEOBJECT "DSN=a" QX TABLE S.T</TraceEvent>\r\n' * 100
OLD = {"out": b"the last run's output\n", "out.log": b"the last run's log\n", "out.txt": b"earlier lines\n",
       "err.txt": b"earlier errors\n", "pw": b"all\n"}


@dataclasses.dataclass
class Way:
    options: list  # the arguments before the trace's path, t.trc
    held: str  # the path whose open strace holds
    swapped: str  # the path swapped for a link
    target: str  # the file the link leads to
    exists: bool  # whether `swapped` names a file before the run
    stdout: str = ""  # what standard output gets
    stderr: str = ""  # what standard error gets
    stdout_to_file: bool = False  # standard output appends to out.txt, which keeps what the run printed
    stderr_to_file: bool = False  # standard error appends to err.txt, likewise
    env: dict = dataclasses.field(default_factory=dict)


# A path not there is created exclusively, so that a link made meanwhile
# is never taken for a file the run created (and removed, with the trace it
# leads to).
WAYS = [
    *(Way(["-l", "out"], "out", "out", "t.trc", exists,
          "Cannot open output file (out) for writing: it is the input file.\n") for exists in (True, False)),
    Way(["-l", "-s", "out"], "out", "out", "t.trc", True,
        "Cannot open script file (out) for writing: it is the input file.\n"),
    # A log that a later "-l" replaced is emptied: it may not be the trace.
    Way(["-l", "out", "-l", "out.log"], "out", "out", "t.trc", True,
        "Cannot open output file (out) for writing: it is the input file.\n"),
    # The script made the log while the trace is opened.
    *(Way(["-l", "out.log", "-s", "out"], "t.trc", "out", "out.log", exists,
          "Cannot open script file (out) for writing: it is the log file.\n") for exists in (True, False)),
    Way(["-l", "-s", "out"], "t.trc", "out", "out.txt", True,
        "Cannot open script file (out) for writing: it is the log file.\n", stdout_to_file=True),
    # The log made the password file.
    Way(["-l", "out"], "out", "out", "pw", True,
        "Cannot open output file (out) for writing: it is the password file.\n", env={"COBJSCAN_PASSWORD_FILE": "pw"}),
    # An output made standard output's or error's file: never emptied or
    # written beside the stream.
    *(Way(options, "out", "out", target, exists, f"Cannot open {kind} file (out) for writing.\n",
          stdout_to_file=target == "out.txt", stderr_to_file=target == "err.txt")
      for options, kind, target, exists in [
          (["-l", "out"], "output", "out.txt", True),
          (["-l", "out"], "output", "err.txt", True),
          (["-l", "out"], "output", "err.txt", False),
          (["-s", "out"], "script", "out.txt", True),
          (["-s", "out"], "script", "err.txt", True),
          # A replaced log is emptied, never written.
          (["-l", "out", "-l", "out.log"], "output", "out.txt", True),
          (["-l", "out", "-l", "out.log"], "output", "err.txt", True),
      ]),
    # The trace made standard output's file: nothing is printed there.
    Way(["-l"], "t.trc", "t.trc", "out.txt", True, stderr="Standard output is the input file (t.trc).\n",
        stdout_to_file=True),
]


def swapped_run(program, folder, way):
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    files = {name: OLD[name] for name in ("out.log", "out.txt", "err.txt", "pw")}
    files["t.trc"] = TRACE
    if way.exists:
        files.setdefault(way.swapped, OLD["out"])
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    os.chmod(os.path.join(folder, "pw"), 0o600)
    env = traced_environment({**os.environ, **way.env})
    with open(os.path.join(folder, "out.txt"), "ab") as out_txt, open(os.path.join(folder, "err.txt"), "ab") as err_txt:
        run = subprocess.Popen(
            ["strace", "-f", "-qq", "-o", os.devnull, "-P", way.held, "-e", "trace=openat", "-e",
             "inject=openat:delay_enter=2000000", program] + way.options + ["t.trc"],
            cwd=folder, env=env, stdout=out_txt if way.stdout_to_file else subprocess.PIPE,
            stderr=err_txt if way.stderr_to_file else subprocess.PIPE)
        time.sleep(1)
        link = os.path.join(folder, way.swapped + ".link")
        os.symlink(way.target, link)
        os.rename(link, os.path.join(folder, way.swapped))
        try:
            stdout, stderr = run.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            run.kill()
            return ["the run did not end"]
    failures = []
    if run.returncode != 1:
        failures.append(f"status {run.returncode}, expected 1")
    if way.stdout_to_file:
        files["out.txt"] += way.stdout.encode()
    elif stdout.decode("latin-1") != way.stdout:
        failures.append(f"output {stdout!r}, expected {way.stdout!r}")
    # strace says how it resolved the held path.
    def without_strace(data):
        return b"".join(line for line in data.splitlines(keepends=True) if not line.startswith(b"strace: "))
    if way.stderr_to_file:
        files["err.txt"] += way.stderr.encode()
    elif without_strace(stderr).decode("latin-1") != way.stderr:
        failures.append(f"standard error {without_strace(stderr)!r}, expected {way.stderr!r}")
    # Every file keeps its bytes, the swapped path's old file (now gone) aside.
    for name, data in files.items():
        path = os.path.join(folder, name)
        if name == way.swapped:
            continue
        if not os.path.exists(path):
            failures.append(f"{name} was removed")
            continue
        with open(path, "rb") as f:
            kept = f.read()
        if (without_strace(kept) if name == "err.txt" and way.stderr_to_file else kept) != data:
            failures.append(f"{name} was changed")
    if not os.path.islink(os.path.join(folder, way.swapped)):
        failures.append("the link was removed")
    state = "there" if way.exists else "not there"
    command = " ".join(way.options + ["t.trc"])
    return [f"{command} ({way.swapped} {state}, made a link to {way.target}): {failure}" for failure in failures]


if __name__ == "__main__":
    run_ways(swapped_run, [(way,) for way in WAYS])
