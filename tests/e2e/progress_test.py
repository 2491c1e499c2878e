#!/usr/bin/env python3
"""The progress line in a real pseudo-terminal: a trace fed slowly through
a named pipe for about two and a half seconds is read with standard output
and standard error on the terminal. The line appears once the run has
lasted a second, and the screen afterwards, as a terminal shows it, holds
just the log. With the writer stopped halfway the line is redrawn, the
same bytes at a falling rate. A regular file read on 4 threads, every read
slowed by strace, shows bytes read within about a second, before its first
chunk is read whole. With COBJSCAN_PROGRESS=0, or with standard error a pipe, no
byte of it is written. A run started with an interrupt ignored (a script's
job in the background) that is sent it while the line shows reads the
whole trace. Ctrl-C typed on the terminal leaves its echo at the line's
start and nothing of the line, on a terminal narrower than the line too.
An interrupt at the first draw, which strace holds as its
write returns, leaves no line on the screen, in every one of many runs.
A finished run ends with its summary on the terminal, and says what to do
with a gzip-compressed or a UTF-16 trace in which it found nothing, a file
or a pipe; with standard error a pipe, or with COBJSCAN_PROGRESS=0, it says
nothing.

  progress_test.py --program PATH
"""

import argparse
import fcntl
import gzip
import os
import re
import pty
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fifos import open_when_read  # noqa: E402
from traced import SKIPPED, traced_environment  # noqa: E402

OBJECT = b'<TraceEvent>-- CACHEOBJECT "DSN=slow" QX TABLE S.N%d</TraceEvent>\n'
FILLER = b"<TraceEvent>" + b"f" * 1000 + b"</TraceEvent>\n"
PIECES = 12          # written one every PAUSE seconds
PAUSE = 0.2
PIECE_FILLERS = 100  # about 100 KiB a piece: more than a block read at a time
LOG = b"".join(b"DSN=slow ( QX ) TABLE - N%d\n" % n for n in reversed(range(PIECES)))
TRACE_SIZE = sum(len(FILLER * PIECE_FILLERS + OBJECT % piece) for piece in range(PIECES))
# A small trace of a file, whole, in which 3 objects of 2 data sources are found.
SMALL = (b'<TraceEvent>-- CACHEOBJECT "DSN=a" QX TABLE S.N1</TraceEvent>\n'
         b'<TraceEvent>-- CACHEOBJECT "DSN=b" QX VIEW S.N2</TraceEvent>\n'
         b'<TraceEvent>-- CACHEOBJECT "DSN=a" QX TABLE S.N3</TraceEvent>\n')
FIRST_DRAW_RUNS = 12  # runs interrupted at the first draw, a few at a time
STALL = 2.5          # seconds the writer stops for halfway, in the stalled run
# A regular file read in chunks on 4 threads, each read slowed by strace so
# that the first chunk takes seconds to be read.
SLOW_CHUNKS_SIZE = 12 << 20
SLOW_READ = "preadv2:delay_exit=100000"


def feed(fifo, ended, tail=b"", stall=0):
    """Writes the trace into `fifo` slowly, once the program opens it,
    stopping for `stall` seconds halfway; gives up when `ended` is set first
    (a program that could not start)."""
    f = open_when_read(fifo, ended)
    if f is None:
        return
    try:
        with f:
            for piece in range(PIECES):
                f.write(FILLER * PIECE_FILLERS + OBJECT % piece)
                f.flush()
                time.sleep(PAUSE + (stall if piece == PIECES // 2 else 0))
            f.write(tail)
    except BrokenPipeError:  # the run ended before the trace did
        pass


def screen_of(output, columns=None):
    """The lines a terminal shows for `output`: a carriage return goes back
    to the line's start, a line feed to the next line, and other bytes are
    written over what stands there; `columns` wide if given, a byte
    written in the last column moves the cursor to the next line, as an
    old console does, and the line it stands on then is shown, blank or
    not."""
    lines, line, column, wrapped = [], bytearray(), 0, False
    for byte in output:
        if byte == ord("\r"):
            column = 0
        elif byte == ord("\n"):
            lines.append(bytes(line).rstrip(b" "))
            line, column, wrapped = bytearray(), 0, False
        else:
            line[column:column + 1] = bytes([byte])
            column += 1
            if column == columns:
                lines.append(bytes(line).rstrip(b" "))
                line, column, wrapped = bytearray(), 0, True
    if line.rstrip(b" ") or wrapped:
        lines.append(bytes(line).rstrip(b" "))
    return b"".join(text + b"\n" for text in lines)


def size_text(size):
    """A size as the program writes it: "120 B", "3.2 KiB"."""
    units, value, unit = ["B", "KiB", "MiB", "GiB"], float(size), 0
    while value >= 1024 and unit + 1 < len(units):
        value, unit = value / 1024, unit + 1
    return f"{value:.0f} {units[unit]}" if unit == 0 else f"{value:.1f} {units[unit]}"


def summary(objects, sources, size, hint=b""):
    """The summary line's pattern, its time any."""
    counted = "%d object%s of %d data source%s" % (objects, "" if objects == 1 else "s", sources,
                                                   "" if sources == 1 else "s")
    return (re.escape(f"{counted} in {size_text(size)}, ".encode())
            + rb"\d+\.\d\d s" + re.escape(hint) + rb"\n")


def drawn_lines(output):
    """The progress lines drawn in `output`, as (bytes read, objects, rate
    in bytes a second)."""
    units = {b"B": 1, b"KiB": 1 << 10, b"MiB": 1 << 20, b"GiB": 1 << 30}
    found = re.findall(rb"read ([\d.]+) (\w+)(?: of [^,]*)?, (\d+) objects?, ([\d.]+) (\w+)/s", output)
    return [(float(size) * units[unit], int(objects), float(rate) * units[rate_unit])
            for size, unit, objects, rate, rate_unit in found]


def read_terminal(master, start=None, times=None):
    """What the terminal `master` shows until its last writer has gone, or
    30 s pass without a byte; each piece with its time since `start`
    appended to `times` if given. Closes `master`."""
    output = b""
    while select.select([master], [], [], 30)[0]:
        try:
            data = os.read(master, 65536)
        except OSError:  # the terminal's last writer has gone
            break
        if not data:
            break
        output += data
        if times is not None:
            times.append((time.monotonic() - start, data))
    os.close(master)
    return output


def run_file_on_terminal(program, arguments, env, prefix=(), times=None):
    """Runs the program on a fresh terminal with `arguments`, standard
    output and standard error there, under the command `prefix` if given;
    each piece of output read with its time from the start appended to
    `times` if given. Returns (status, output)."""
    master, slave = pty.openpty()
    start = time.monotonic()
    process = subprocess.Popen(list(prefix) + [program] + arguments, stdin=subprocess.DEVNULL, stdout=slave,
                               stderr=slave, env=env, start_new_session=True)
    os.close(slave)
    output = read_terminal(master, start, times)
    process.kill()
    return process.wait(), output


def run_on_terminal(program, folder, env, interrupt=None, address_space=None, tail=b"", ignored=(),
                    hold_first_draw=False, stall=0, typed=b"", columns=None):
    """Runs the program on a fresh terminal, over the trace and `tail`,
    sent the signal `interrupt` to its process group from the line's first
    draw on when asked, under an address-space limit if given, with the signals
    `ignored` ignored from its start; with `hold_first_draw`, under strace,
    which holds the first write to the terminal for a while as it returns
    (the signal then comes before the next instruction of the program's).
    With `typed`, the terminal is the run's controlling one and gets those
    bytes typed at the line's first draw, once; `columns` wide if given.
    Returns (status, [(seconds, bytes)])."""
    fifo = os.path.join(folder, "slow.trc")
    if os.path.exists(fifo):
        os.remove(fifo)
    os.mkfifo(fifo)
    master, slave = pty.openpty()
    if columns:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    ended = threading.Event()
    writer = threading.Thread(target=feed, args=(fifo, ended, tail, stall))
    start = time.monotonic()
    command = [program, "-l", fifo]
    if hold_first_draw:
        # strace blocks the interrupts for itself: the program alone gets them.
        # strace's own complaints (a thread's delay cut short by the run's
        # end) go elsewhere: the terminal gets only the program's output.
        command = ["strace", "-f", "-qq", "-o", os.devnull, "-P", os.ttyname(slave), "-e", "trace=write",
                   "-e", "inject=write:delay_exit=500000:when=1", "sh", "-c", 'exec "$0" "$@" 2>&1'] + command

    def start_child():
        if address_space:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
        for number in ignored:
            signal.signal(number, signal.SIG_IGN)
        if typed:  # the terminal's interrupt character signals the run
            fcntl.ioctl(1, termios.TIOCSCTTY, 0)

    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=slave,
                               stderr=subprocess.DEVNULL if hold_first_draw else slave, env=env, cwd=folder,
                               start_new_session=True,
                               preexec_fn=start_child if address_space or ignored or typed else None)
    os.close(slave)
    writer.start()
    seen = []
    interrupting = False  # the line was drawn: the signal is sent again every tenth of a second
    while True:
        ready, _, _ = select.select([master], [], [], 0.1 if interrupting else 30)
        if not ready and not (interrupting and time.monotonic() - start < 30):
            process.kill()
            break
        data = b""
        if ready:
            try:
                data = os.read(master, 65536)
            except OSError:  # the terminal's last writer has gone
                break
            if not data:
                break
            seen.append((time.monotonic() - start, data))
        if typed and b"read " in data:
            os.write(master, typed)
            typed = b""
        interrupting = interrupting or bool(interrupt and b"read " in data)
        if interrupting:
            try:
                os.killpg(process.pid, interrupt)
            except ProcessLookupError:  # the run has ended
                pass
    os.close(master)
    status = process.wait()
    ended.set()
    writer.join()
    return status, seen


def run_in_the_background(program, arguments, env, fifo=None):
    """Runs the program as a background job of a shell with job control, on
    a fresh terminal that is the shell's own and stops a background job that
    writes to it (`stty tostop`); over `fifo`, fed slowly, when given.
    Returns the job's status as the shell saw it (150: stopped by SIGTTOU)
    and the terminal's output."""
    master, slave = pty.openpty()
    ended = threading.Event()
    writer = threading.Thread(target=feed, args=(fifo, ended)) if fifo else None
    process = subprocess.Popen(["bash", "-m", "-c", 'stty tostop; "$@" & wait $!; echo "status $?"', "bash",
                                program] + arguments, stdin=slave, stdout=slave, stderr=slave, env=env,
                               start_new_session=True, preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(slave)
    if writer:
        writer.start()
    output = read_terminal(master)
    process.kill()
    process.wait()
    ended.set()
    if writer:
        writer.join()
    status = re.search(rb"status (\d+)", output)
    return int(status.group(1)) if status else None, output


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--sanitized", action="store_true",
                        help="a sanitizer's shadow memory takes more address space than the limit of one run")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    env = dict(os.environ)
    env.pop("COBJSCAN_PROGRESS", None)
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        status, seen = run_on_terminal(program, folder, env)
        output = b"".join(data for _, data in seen)
        drawn = [at for at, data in seen if b"read " in data]
        if status != 0:
            failures.append(f"status {status}")
        if not drawn:
            failures.append(f"no progress line in {output[:300]!r}")
        elif drawn[0] < 0.9:
            failures.append(f"the progress line came after {drawn[0]:.2f} s, before a second")
        if not re.fullmatch(re.escape(LOG) + summary(PIECES, 1, TRACE_SIZE), screen_of(output)):
            failures.append(f"the screen holds {screen_of(output)!r}, not just the log and the summary")

        # The writer stopped halfway: the line, which counts the objects
        # found, is redrawn all the same, the same bytes at a falling rate.
        status, seen = run_on_terminal(program, folder, env, stall=STALL)
        lines = drawn_lines(b"".join(data for _, data in seen))
        same_bytes = {}
        for line in lines:
            same_bytes.setdefault(line[0], []).append(line)
        stalled = max(same_bytes.values(), key=len, default=[])
        rates = [rate for _, _, rate in stalled]
        if status != 0 or len(stalled) < 3 or rates != sorted(rates, reverse=True) or rates[0] == rates[-1]:
            failures.append(f"stalled: status {status}, the lines drawn {lines!r}")

        # The summary of a run over a file, with nothing on standard output,
        # and the hint for a trace in which nothing was found.
        hint = b"; the trace looks %s: %s TRACE | cobjscan ... /dev/stdin"
        traces = [
            ("small.trc", SMALL, summary(3, 2, len(SMALL))),
            ("small.trc.gz", gzip.compress(SMALL, mtime=0), None),
            ("utf16.trc", SMALL.decode().encode("utf-16"), None),
            ("utf16be.trc", SMALL.decode().encode("utf-16-be"), None),
            ("empty.trc", b"", summary(0, 0, 0)),
        ]
        hints = {
            "small.trc.gz": hint % (b"gzip-compressed", b"decompress it first, e.g. zcat"),
            "utf16.trc": hint % (b"UTF-16", b"convert it to UTF-8 first, e.g. iconv -f UTF-16LE -t UTF-8"),
            "utf16be.trc": hint % (b"UTF-16", b"convert it to UTF-8 first, e.g. iconv -f UTF-16BE -t UTF-8"),
        }
        for name, data, want in traces:
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(data)
            want = want or summary(0, 0, len(data), hints[name])
            status, output = run_file_on_terminal(program, [path], env)
            if status != 0 or not re.fullmatch(want, screen_of(output)):
                failures.append(f"{name}: status {status}, the screen holds {screen_of(output)!r}")
            # Through a pipe, whose start is gone once read: the same line.
            status, output = run_file_on_terminal(program, [path], env,
                                                  prefix=["sh", "-c", 'cat "$1" | exec "$0" /dev/stdin'])
            if status != 0 or not re.fullmatch(want, screen_of(output)):
                failures.append(f"{name} through a pipe: status {status}, the screen holds {screen_of(output)!r}")
            piped = subprocess.run([program, path], capture_output=True, env=env, timeout=60)
            if piped.returncode != 0 or piped.stdout or piped.stderr:
                failures.append(f"{name} with standard error a pipe: status {piped.returncode}, "
                                f"stdout {piped.stdout[:300]!r}, stderr {piped.stderr[:300]!r}")
            status, output = run_file_on_terminal(program, [path], dict(env, COBJSCAN_PROGRESS="0"))
            if status != 0 or output:
                failures.append(f"{name} with COBJSCAN_PROGRESS=0: status {status}, output {output[:300]!r}")
        # Each word for off turns the summary off, in any case; any other
        # value leaves it on.
        small = os.path.join(folder, "small.trc")
        for setting in ("0", "no", "OFF", "False", "1", "yes", "nope"):
            status, output = run_file_on_terminal(program, [small], dict(env, COBJSCAN_PROGRESS=setting))
            off = setting.lower() in ("0", "no", "off", "false")
            if status != 0 or (output == b"") != off:
                failures.append(f"COBJSCAN_PROGRESS={setting}: status {status}, output {output[:300]!r}")
        # A run in the background of its terminal draws nothing there, and
        # so is not stopped under `stty tostop`: neither its summary nor,
        # over a slow trace, its progress line.
        if shutil.which("bash"):
            fifo = os.path.join(folder, "slow.trc")
            if os.path.exists(fifo):
                os.remove(fifo)
            os.mkfifo(fifo)
            for arguments, slow in (([small], None), (["-l", os.devnull, fifo], fifo)):
                status, output = run_in_the_background(program, arguments, env, slow)
                if status != 0 or b"read " in output or b" objects " in output:
                    failures.append(f"in the background over {arguments[-1]}: status {status}, output {output[:300]!r}")

        # Read in chunks on several threads with every read slowed, the
        # line shows the bytes read within about a second, long before the
        # first chunk is read whole.
        if shutil.which("strace"):
            slow = os.path.join(folder, "chunks.trc")
            with open(slow, "wb") as f:
                f.write((FILLER * (SLOW_CHUNKS_SIZE // len(FILLER) + 1))[:SLOW_CHUNKS_SIZE - len(OBJECT % 0)] + OBJECT % 0)
            times = []
            status, output = run_file_on_terminal(
                program, [slow], traced_environment(dict(env, COBJSCAN_THREADS="4")),
                prefix=["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=preadv2", "-e", f"inject={SLOW_READ}"],
                times=times)
            shown = [(at, drawn_lines(data)) for at, data in times if drawn_lines(data)]
            first = next(((at, line) for at, lines in shown for line in lines if line[0] > 0), None)
            if status != 0 or first is None or first[0] > 2 or first[1][0] >= 4 << 20:
                failures.append(f"read in chunks, slowly: status {status}, the lines drawn {shown[:5]!r}")

        # Interrupted, or stopped out of memory, the run leaves no half line.
        status, seen = run_on_terminal(program, folder, env, interrupt=signal.SIGINT)
        output = b"".join(data for _, data in seen)
        if status != -signal.SIGINT or screen_of(output) != b"":
            failures.append(f"interrupted: status {status}, the screen holds {screen_of(output)!r}")
        # Ctrl-C typed on the terminal: its echo, "^C", stands at the line's
        # start, and nothing of the line is left, on a terminal of unknown
        # width and on one narrower than the line, where the erasure after
        # the echo must not reach the last column.
        for columns in (None, 30):
            status, seen = run_on_terminal(program, folder, env, typed=b"\x03", columns=columns)
            output = b"".join(data for _, data in seen)
            if status != -signal.SIGINT or screen_of(output, columns) != b"^C\n" or b"read " not in output:
                failures.append(f"Ctrl-C on {columns or 'unknown'} columns: status {status}, "
                                f"the screen holds {screen_of(output, columns)!r}")
        # An interrupt ignored at start stays ignored: no read is cut short.
        interrupts = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
        for number in interrupts:
            status, seen = run_on_terminal(program, folder, env, interrupt=number, ignored=interrupts)
            output = b"".join(data for _, data in seen)
            if (status != 0 or not re.fullmatch(re.escape(LOG) + summary(PIECES, 1, TRACE_SIZE), screen_of(output))
                    or b"read " not in output):
                failures.append(f"{signal.Signals(number).name} ignored: status {status}, "
                                f"the screen holds {screen_of(output)[-300:]!r}")
        # An interrupt at the first draw, as its write returns: the erasing
        # side knows the line's length before the first byte is drawn.
        held = shutil.which("strace") is not None
        if held:
            def first_draw_run(number):
                run_folder = os.path.join(folder, f"first-draw-{number}")
                os.mkdir(run_folder)
                return run_on_terminal(program, run_folder, traced_environment(env), interrupt=signal.SIGINT,
                                       hold_first_draw=True)
            with ThreadPoolExecutor(max_workers=4) as pool:
                for status, seen in pool.map(first_draw_run, range(FIRST_DRAW_RUNS)):
                    output = b"".join(data for _, data in seen)
                    if status != -signal.SIGINT or screen_of(output) != b"" or b"read " not in output:
                        failures.append(f"interrupted at the first draw: status {status}, "
                                        f"the screen holds {screen_of(output)!r}")
        if not args.sanitized:
            huge = b'<TraceEvent>-- CACHEOBJECT "' + b"c" * (300 << 20) + b'" QX TABLE S.N</TraceEvent>\n'
            status, seen = run_on_terminal(program, folder, env, address_space=64 << 20, tail=huge)
            output = b"".join(data for _, data in seen)
            if status != 3 or screen_of(output) != b"allocation error.\n":
                failures.append(f"out of memory: status {status}, the screen holds {screen_of(output)[-300:]!r}")

        status, seen = run_on_terminal(program, folder, dict(env, COBJSCAN_PROGRESS="0"))
        output = b"".join(data for _, data in seen)
        if status != 0 or output.replace(b"\r\n", b"\n") != LOG:
            failures.append(f"COBJSCAN_PROGRESS=0: status {status}, output {output[:300]!r}")

        fifo = os.path.join(folder, "slow.trc")
        os.remove(fifo)
        os.mkfifo(fifo)
        ended = threading.Event()
        writer = threading.Thread(target=feed, args=(fifo, ended))
        writer.start()
        piped = subprocess.run([program, "-l", fifo], capture_output=True, env=env, cwd=folder, timeout=60)
        ended.set()
        writer.join()
        if piped.returncode != 0 or piped.stdout != LOG or piped.stderr:
            failures.append(f"standard error a pipe: status {piped.returncode}, stderr {piped.stderr[:300]!r}")
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    if not held:
        print("skipped: the interrupt at the first draw needs strace to hold the draw")
        return SKIPPED
    print("progress line ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
