#!/usr/bin/env python3
"""cobjscan at the limits: out of memory, traces past 4 GiB, lines of GiB,
memory that must not grow with the thread count, and a sweep of
address-space limits on many threads that must give one thread's output
or stop out of memory, leaving the log and script as writing one after
the other could.

Each case writes its trace to a temporary folder, runs cobjscan -l on it,
and checks the output, the exit status and the peak resident memory of the
run (which must not grow with a line that is not kept). Each thread case
runs cobjscan -l -s on one thread, then on many (under an address-space
limit where it says so), and checks that the outputs are the same and the
peak within its bound. The margin sweep runs the benchmark's dense and
wide traces (bench/trace_generator) under the least address-space limit
one thread finishes at and above it, and checks that each thread count
finishes within its margin above that. The address-space limit and the memory figures
(from GNU time) come from the kernel: a Windows build (--launcher wine)
runs only the trace past 4 GiB, on four threads, for its positional reads.
"""

import argparse
import os
import shlex
import sys
import subprocess
import tempfile

# The bisection the benchmark uses too, imported without writing its
# bytecode into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from address_space import least_limit, run_under  # noqa: E402

MIB = 1 << 20
GIB = 1 << 30
GNU_TIME = "/usr/bin/time"
SKIPPED = 77
OBJECT_LINE = b'-- CACHEOBJECT "DSN=far" QX TABLE S.FAR</TraceEvent>\r\n'
OBJECT_LOG = b"DSN=far ( QX ) TABLE - FAR\n"


def write_repeated(f, byte, count):
    block = byte * MIB
    while count >= MIB:
        f.write(block)
        count -= MIB
    f.write(byte * count)


def out_of_memory(path):
    with open(path, "wb") as f:
        f.write(b'<TraceEvent>-- CACHEOBJECT "')
        write_repeated(f, b"c", 300 * MIB)
        f.write(b'" QX TABLE S.N</TraceEvent>\r\n')


def sparse_past_4_gib(path):
    # Zero bytes read from the hole end their line; the objects before and
    # after it, the second past 4 GiB, are both found.
    with open(path, "wb") as f:
        f.write(b'-- CACHEOBJECT "DSN=near" QX VIEW S.NEAR\r\n')
        f.seek(4 * GIB + 512 * MIB)
        f.write(b"\n" + OBJECT_LINE)


def long_line_without_marker(path):
    with open(path, "wb") as f:
        write_repeated(f, b"x", 3 * GIB)
        f.write(b"\r\n" + OBJECT_LINE)


def marker_at_end_of_long_line(path):
    with open(path, "wb") as f:
        write_repeated(f, b"x", 100 * MIB)
        f.write(OBJECT_LINE)


# name, trace writer, address-space limit, expected stdout, status, peak memory allowed
CASES = [
    ("out_of_memory", out_of_memory, 64 * MIB, b"allocation error.", 3, None),
    ("sparse_past_4_gib", sparse_past_4_gib, None, OBJECT_LOG + b"DSN=near ( QX ) VIEW - NEAR\n", 0, 16 * MIB),
    ("long_line_without_marker", long_line_without_marker, None, OBJECT_LOG, 0, 16 * MIB),
    ("marker_at_end_of_long_line", marker_at_end_of_long_line, None, OBJECT_LOG, 0, 16 * MIB),
]


def repeated_minimal_line(path):
    # 33 chunks of the shortest valid line, one object: each chunk's lines
    # once held every copy.
    with open(path, "wb") as f:
        write_repeated(f, b'-- CACHEOBJECT "" a b .\n', 132 * MIB // 24)


def wide_records(path):
    # 20,000 objects of 16 KB names: pieces of 4,096 records were once 64 MB
    # of text each. The reading holds up to 28 chunks of 4 MiB ahead on 14
    # threads, which a trace of 320 MB keeps within the bound.
    with open(path, "wb") as f:
        for at in range(20000):
            f.write(b'-- CACHEOBJECT "DSN=W%d" QX TABLE S.D.%s%d\n' % (at % 10, b"N" * 16000, at))


def many_objects(path):
    # 130,000 objects under 1,000 connections.
    with open(path, "wb") as f:
        for at in range(130000):
            f.write(b'<TraceEvent>-- CACHEOBJECT "DSN=D%d" QX TABLE S.D.OBJ%d</TraceEvent>\n' % (at % 1000, at))


# name, trace writer, threads, peak allowed beside one thread's (bound of
# the bytes and of the factor, the larger holding), address-space limit as
# a factor of one thread's peak
THREAD_CASES = [
    ("repeated_minimal_line_on_32_threads", repeated_minimal_line, 32, (64 * MIB, 1.5), None),
    ("wide_records_on_14_formatting_threads", wide_records, 14, (0, 1.5), None),
    ("many_objects_on_32_threads_under_an_address_space_limit", many_objects, 32, None, 4),
]


def repeated_objects_in_chunks(path):
    # 12 chunks of filler, each ending in the same 50 objects under another
    # type: a chunk dropped or added twice shows in the log.
    types = [b"TABLE", b"VIEW", b"PROCEDURE", b"INVALID"]
    filler = b"<TraceEvent>" + b"f" * 86 + b"\r\n"
    with open(path, "wb") as f:
        for group in range(12):
            f.write(filler * ((4 * MIB - 200) // len(filler)))
            for at in range(50):
                f.write(b'-- CACHEOBJECT "C%d" QX %s S.D.O%d\n' % (at % 3, types[group % 4], at))


def long_names(path):
    # 12 objects whose names run to megabytes: the log and the script,
    # written at once, each need memory for their records' texts.
    with open(path, "wb") as f:
        for at in range(12):
            f.write(b'-- CACHEOBJECT "DSN=L%d" QX TABLE S.D.%s%d\n' % (at % 2, b"N" * ((at % 4 + 1) * 100000), at))


# threads swept, and the address-space limits: from the least one that a
# run starts under, by steps, up to SWEEP_SPAN_KIB above it or
# SWEEP_END_KIB, whichever is higher, on each trace
SWEEP_THREADS = (2, 15, 64)
SWEEP_SPAN_KIB = 8000
SWEEP_END_KIB = 14000
SWEEP_STEP_KIB = 100
SWEEP_TRACES = (repeated_objects_in_chunks, long_names)


def one_after_the_other(outputs, want, before):
    """Whether a run that stopped left what writing the log and then the
    script could: a part of the log and no script, or the whole log and a
    part of the script; or, stopped before its first write, each output
    emptied or as the run before left it."""
    (log, script), (whole_log, whole_script) = outputs, want
    return ((whole_log.startswith(log) and script == b"") or (log == whole_log and whole_script.startswith(script))
            or all(output in (b"", earlier) for output, earlier in zip(outputs, before)))


def run_memory_pressure_sweep(program):
    """Under address-space limits from where one thread can start, every
    thread count gives one thread's bytes with status 0, or stops with
    status 3 leaving what writing one output after the other could;
    returns the problems."""
    problems = []
    for make in SWEEP_TRACES:
        problems += sweep_memory_pressure(program, make)
    return problems


def sweep_memory_pressure(program, make):
    problems = []
    with tempfile.TemporaryDirectory(prefix="cobjscan-limits-") as folder:
        trace = os.path.join(folder, "sweep.trc")
        make(trace)
        log, script = os.path.join(folder, "sweep.log"), os.path.join(folder, "sweep.xml")
        arguments = ("-l", log, "-s", script)

        def outputs():
            with open(log, "rb") as f, open(script, "rb") as g:
                return f.read(), g.read()

        status, stdout, _, _ = run(program, trace, None, folder, arguments, 1)
        if status != 0:
            return [f"{make.__name__} on one thread: exit status {status}, stdout {stdout[:200]!r}"]
        want = outputs()
        start = 1000
        while start < 64000 and run(program, trace, start << 10, folder, arguments, 1)[0] not in (0, 3):
            start += SWEEP_STEP_KIB
        end = max(start + SWEEP_SPAN_KIB, SWEEP_END_KIB)
        before = outputs()
        for threads in SWEEP_THREADS:
            for kib in range(start, end + 1, SWEEP_STEP_KIB):
                status, stdout, stderr, _ = run(program, trace, kib << 10, folder, arguments, threads)
                where = f"{make.__name__} on {threads} threads at {kib} KiB"
                left = outputs()
                if status == 0 and left != want:
                    problems.append(f"{where}: status 0 with other bytes than one thread")
                elif status == 3 and not one_after_the_other(left, want, before):
                    problems.append(f"{where}: stopped with {[len(output) for output in left]} bytes of log and "
                                    f"script, which writing one after the other cannot leave")
                elif status not in (0, 3):
                    problems.append(f"{where}: exit status {status}, stdout {stdout[:200]!r}")
                before = left
        print(f"     {make.__name__}: swept {start} to {end} KiB on {SWEEP_THREADS} threads")
    return problems


# The margin sweep's traces, by the generator's arguments at a size that
# keeps the test quick (above the 8 MiB read in one pass): W2's shape at
# 32 MiB; 6,000 objects whose connection strings are 1,000 to 3,000 '&'s;
# 12 objects whose names run to 400 KB to 1.6 MB.
MARGIN_TRACES = {
    "w2": ("--size", str(32 * MIB), "--share", "20", "--objects", "25000", "--connections", "50"),
    "ampersands": ("--ampersands", "1000-3000", "--objects", "6000"),
    "long_names": ("--long-names", "400000", "--objects", "12"),
}
MARGIN_THREADS = (2, 7, 15, 64)
# The address space, in KiB, beyond one thread's least limit under which
# each trace must finish on each thread count: at every limit from one
# thread's least by MARGIN_STEP_KIB up to MARGIN_SPAN_KIB above it that
# one thread finishes at, a run on that many threads finishes at the
# limit plus this margin, with one thread's bytes. The aim is
# MARGIN_AIM_KIB on every case, which each trace meets (on several threads
# they finish well under one thread's least limit, which maps its
# windows). The long names on 7, 15 and 64 threads needed 4.4 to 6.6,
# 8.5 to 10.6 and 9.0 to 9.8 MiB more than one thread (5 sweeps) while a
# writer's failed allocation ended the run and the two writers finished
# alone at once; since, 10 sweeps of 10 met the aim, the bisection finding
# them 3.9 to 7.5 MiB under one thread's least limit (AMD EPYC VM, 15
# cores). The sweep prints each case's least limit by bisection beside
# its entry.
MARGINS_MET_KIB = {
    ("w2", 2): 1024, ("w2", 7): 1024, ("w2", 15): 1024, ("w2", 64): 1024,
    ("ampersands", 2): 1024, ("ampersands", 7): 1024, ("ampersands", 15): 1024, ("ampersands", 64): 1024,
    ("long_names", 2): 1024, ("long_names", 7): 1024, ("long_names", 15): 1024, ("long_names", 64): 1024,
}
MARGIN_AIM_KIB = 1024
MARGIN_STEP_KIB = 500
MARGIN_SPAN_KIB = 2000
# The margin printed is found by bisection within this many KiB of one
# thread's least limit, above or below.
MARGIN_SEARCH_KIB = 16000
# A run that goes on past this is taken as hung and stopped: each of these
# traces takes a run about a tenth of a second.
MARGIN_RUN_TIMEOUT = 3


def run_margin_sweep(program, generator):
    """Each margin trace under address-space limits around the least one
    thread finishes at; returns the problems."""
    problems = []
    for name, arguments in MARGIN_TRACES.items():
        problems += sweep_margins(program, generator, name, arguments)
    return problems


def sweep_margins(program, generator, name, arguments):
    problems = []
    with tempfile.TemporaryDirectory(prefix="cobjscan-limits-") as folder:
        trace, expected = os.path.join(folder, "margin.trc"), os.path.join(folder, "expected.log")
        subprocess.run([generator, *arguments, trace, expected], check=True, stdout=subprocess.DEVNULL)
        log, script = os.path.join(folder, "margin.log"), os.path.join(folder, "margin.xml")
        command = [program, "-l", log, "-s", script, trace]

        def outputs():
            with open(log, "rb") as f, open(script, "rb") as g:
                return f.read(), g.read()

        hung = []

        def attempt(kib, threads):
            """(status, outputs) of a run under `kib` KiB on `threads`, with
            its outputs written afresh; status None when it hung."""
            for output in (log, script):
                if os.path.exists(output):
                    os.remove(output)
            try:
                status = run_under(command, kib << 10, threads, MARGIN_RUN_TIMEOUT).returncode
            except subprocess.TimeoutExpired:
                hung.append((threads, kib))
                return None, None
            return status, outputs() if os.path.exists(log) and os.path.exists(script) else (b"", b"")

        status, want = attempt(0, 1)
        with open(expected, "rb") as f:
            if status != 0 or want[0] != f.read():
                return [f"{name} on one thread: exit status {status}, or another log than the generator's"]
        one = least_limit(lambda kib: attempt(kib, 1) == (0, want), 1 << 20)
        for threads in MARGIN_THREADS:
            met = MARGINS_MET_KIB[(name, threads)]
            least = least_limit(lambda kib: attempt(kib, threads) == (0, want), one + MARGIN_SEARCH_KIB, 100,
                                max(0, one - MARGIN_SEARCH_KIB))
            margin = f"{least - one} KiB, {max(0, least - one - MARGIN_AIM_KIB)} KiB beyond the aim" if least else \
                f"over {MARGIN_SEARCH_KIB} KiB"
            found = f"from {least} KiB" if least else f"not within {MARGIN_SEARCH_KIB} KiB of it"
            print(f"     {name} on {threads} threads: one thread finishes from {one} KiB, this {found} "
                  f"by bisection: margin {margin}; checked at {met} KiB")
        for kib in range(one, one + MARGIN_SPAN_KIB + 1, MARGIN_STEP_KIB):
            if attempt(kib, 1)[0] != 0:
                continue
            for threads in MARGIN_THREADS:
                limit = kib + MARGINS_MET_KIB[(name, threads)]
                where = f"{name} on {threads} threads at {limit} KiB, one thread finishing at {kib} KiB"
                status, left = attempt(limit, threads)
                if status is None:
                    problems.append(f"{where}: still running after {MARGIN_RUN_TIMEOUT} s")
                elif status != 0:
                    problems.append(f"{where}: exit status {status}, not 0")
                elif left != want:
                    problems.append(f"{where}: status 0 with other bytes than one thread")
        for threads, kib in hung:
            print(f"     {name} on {threads} threads at {kib} KiB: still running after {MARGIN_RUN_TIMEOUT} s, stopped")
    return problems


def run(program, trace, address_space, folder, arguments=("-l",), threads=None):
    """Runs once under GNU time, which forks from a small process of its own,
    and returns (status, stdout, stderr, peak resident bytes)."""
    peak_file = os.path.join(folder, "peak")
    result = run_under([GNU_TIME, "-q", "-f", "%M", "-o", peak_file, program, *arguments, trace], address_space,
                       threads)
    with open(peak_file) as f:
        peak_kib = int(f.read().split()[-1])
    return result.returncode, result.stdout, result.stderr, peak_kib * 1024


def run_thread_case(program, make, threads, peak_bound, limit_factor):
    """Runs the trace on one thread, then on `threads`; returns the problems."""
    with tempfile.TemporaryDirectory(prefix="cobjscan-limits-") as folder:
        trace = os.path.join(folder, "big.trc")
        make(trace)
        outputs = []
        peaks = []
        for count in (1, threads):
            log, script = os.path.join(folder, f"{count}.log"), os.path.join(folder, f"{count}.xml")
            address_space = int(limit_factor * peaks[0]) if limit_factor and peaks else None
            status, stdout, stderr, peak = run(program, trace, address_space, folder, ("-l", log, "-s", script),
                                               count)
            if status != 0 or stderr:
                return [f"{count} threads: exit status {status}, stdout {stdout[:200]!r}, stderr {stderr[:200]!r}"]
            with open(log, "rb") as f, open(script, "rb") as g:
                outputs.append((f.read(), g.read()))
            peaks.append(peak)
    problems = []
    if outputs[0] != outputs[1]:
        problems.append(f"{threads} threads wrote other bytes than one thread")
    print(f"     peak resident memory: {peaks[0] / MIB:.1f} MiB on one thread, {peaks[1] / MIB:.1f} MiB on {threads}")
    if peak_bound:
        allowed = max(peak_bound[0], peak_bound[1] * peaks[0])
        if peaks[1] > allowed:
            problems.append(f"peak memory on {threads} threads {peaks[1] / MIB:.1f} MiB, allowed {allowed / MIB:.1f} MiB")
    return problems


def run_windows(program, launcher):
    """Reads the trace past 4 GiB on four threads; returns the problems."""
    with tempfile.TemporaryDirectory(prefix="cobjscan-limits-") as folder:
        trace = os.path.join(folder, "big.trc")
        sparse_past_4_gib(trace)
        env = dict(os.environ, COBJSCAN_THREADS="4", WINEDEBUG="-all")
        result = subprocess.run(launcher + [program, "-l", "big.trc"], cwd=folder, capture_output=True, env=env,
                                timeout=600)
    want = (OBJECT_LOG + b"DSN=near ( QX ) VIEW - NEAR\n").replace(b"\n", b"\r\n")
    problems = []
    if result.stdout != want:
        problems.append(f"stdout: want {want!r}, got {result.stdout[:200]!r}")
    if result.returncode != 0:
        problems.append(f"exit status {result.returncode}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--case", action="append")
    parser.add_argument("--launcher", help="command that runs a Windows build, e.g. wine")
    parser.add_argument("--generator", help="bench/trace_generator, for the margin sweep")
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    if options.launcher:
        problems = run_windows(program, shlex.split(options.launcher))
        print(f"{'FAIL' if problems else 'ok  '} sparse_past_4_gib on four threads")
        for problem in problems:
            print("  " + problem)
        return 1 if problems else 0
    if not os.access(GNU_TIME, os.X_OK):
        print(f"{GNU_TIME} (GNU time) is not installed")
        return SKIPPED
    failed = passed = 0
    skipped = False
    for name, make, address_space, want_stdout, want_status, peak_allowed in CASES:
        if options.case and name not in options.case:
            continue
        with tempfile.TemporaryDirectory(prefix="cobjscan-limits-") as folder:
            trace = os.path.join(folder, "big.trc")
            make(trace)
            status, stdout, stderr, peak = run(program, trace, address_space, folder)
        problems = []
        if stdout != want_stdout:
            problems.append(f"stdout: want {want_stdout!r}, got {stdout[:200]!r}")
        if stderr:
            problems.append(f"stderr: {stderr[:200]!r}")
        if status != want_status:
            problems.append(f"exit status: want {want_status}, got {status}")
        if peak_allowed and peak > peak_allowed:
            problems.append(f"peak memory {peak / MIB:.1f} MiB, allowed {peak_allowed / MIB:.0f} MiB")
        print(f"{'FAIL' if problems else 'ok  '} {name}: peak resident memory {peak / MIB:.1f} MiB")
        for problem in problems:
            print("  " + problem)
        failed += bool(problems)
        passed += not problems
    for name, make, threads, peak_bound, limit_factor in THREAD_CASES:
        if options.case and name not in options.case:
            continue
        problems = run_thread_case(program, make, threads, peak_bound, limit_factor)
        print(f"{'FAIL' if problems else 'ok  '} {name}")
        for problem in problems:
            print("  " + problem)
        failed += bool(problems)
        passed += not problems
    if not options.case or "memory_pressure_sweep" in options.case:
        problems = run_memory_pressure_sweep(program)
        print(f"{'FAIL' if problems else 'ok  '} memory_pressure_sweep")
        for problem in problems:
            print("  " + problem)
        failed += bool(problems)
        passed += not problems
    if not options.case or "margin_sweep" in options.case:
        if options.generator:
            problems = run_margin_sweep(program, os.path.abspath(options.generator))
            print(f"{'FAIL' if problems else 'ok  '} margin_sweep")
            for problem in problems:
                print("  " + problem)
            failed += bool(problems)
            passed += not problems
        else:
            print("skip margin_sweep: it needs bench/trace_generator (--generator)")
            skipped = True
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else SKIPPED if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
