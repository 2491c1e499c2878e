#!/usr/bin/env python3
"""Runs end-to-end cases of cases.py against a built cobjscan.

Each case runs in a fresh temporary folder holding its input files, and
its standard output, standard error, exit status and every file it names
are compared byte for byte. For a Windows build (--platform windows, run
through --launcher, e.g. wine) every line the program writes is expected to
end in CR LF.
"""

import argparse
import contextlib
import dataclasses
import fcntl
import hashlib
import os
import re
import resource
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
from xml.etree import ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cases import ASSERTION_STOP, CASES, FALLBACK, runs_threads  # noqa: E402
from fifos import open_when_read  # noqa: E402
from traced import traced_environment  # noqa: E402


SKIPPED = 77  # the exit status CTest is told means "skipped"
TIMEOUT = 60  # seconds; a case that hangs fails


def xml_escaped(data):
    for byte, entity in ((b"&", b"&amp;"), (b"<", b"&lt;"), (b">", b"&gt;"), (b"'", b"&apos;"), (b'"', b"&quot;")):
        data = data.replace(byte, entity)
    return data


def expected_text(text, platform, fallback=b"changeme"):
    data = text if isinstance(text, bytes) else text.encode("latin-1")
    data = data.replace(FALLBACK.encode(), xml_escaped(fallback))
    return data.replace(b"\n", b"\r\n") if platform == "windows" else data


def start_posix_child(case):
    """In the child, before the program: no umask hides what the program
    asks for (so an owner-only file must be made so), standard streams
    closed and address space limited when the case says so."""
    os.umask(0)
    if case.address_space:
        resource.setrlimit(resource.RLIMIT_AS, (case.address_space, case.address_space))
    if case.stdout_closed:
        os.close(1)
    for descriptor in case.closed:
        os.close(descriptor)


class CaseSkipped(Exception):
    """The case cannot run on this machine; the message says why."""


def open_standard_files(case, folder, files):
    """The files of the folder the case makes the program's standard input,
    output and error (None where a stream is not a file), opened into the
    ExitStack `files`: standard output as the case's mode says (">" is
    "wb", ">>" "ab", "1<>" "r+b"), standard error on the same descriptor
    when it names the same file ("2>&1"), else appended to."""
    def opened(name, mode):
        return files.enter_context(open(os.path.join(folder, name), mode)) if name else None
    stdin = opened(case.stdin_from, "rb")
    stdout = opened(case.stdout_to, case.stdout_mode)
    stderr = stdout if case.stderr_to and case.stderr_to == case.stdout_to else opened(case.stderr_to, "ab")
    return stdin, stdout, stderr


def snapshot(folder):
    """Every file and folder under `folder`: its kind, its permission bits,
    and a hash of its bytes (of a symbolic link, the path it holds; a named
    pipe or a device is not read)."""
    state = {}
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(root, name)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                data = os.readlink(path).encode()
            elif stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    data = f.read()
            else:
                data = b""
            state[os.path.relpath(path, folder)] = (stat.S_IFMT(info.st_mode), stat.S_IMODE(info.st_mode),
                                                    hashlib.sha256(data).hexdigest())
    return state


def snapshot_problems(case, before, after):
    """What changed from the snapshot `before` to `after` that the case does
    not expect: every file there before the run and not named in its
    `after` keeps its kind, mode and bytes, and no file appears that it
    does not name."""
    problems = []
    expected = {os.path.normpath(name) for name in case.after}
    for name, (kind, mode, digest) in sorted(before.items()):
        if name in expected:
            continue
        if name not in after:
            problems.append(f"{name}: a file there before the run is gone")
            continue
        kind_after, mode_after, digest_after = after[name]
        if kind_after != kind:
            problems.append(f"{name}: a file there before the run changed its kind")
        if mode_after != mode:
            problems.append(f"{name}: mode {mode_after:o}, was {mode:o}")
        if digest_after != digest:
            problems.append(f"{name}: a file there before the run was changed")
    problems += [f"{name}: created, where the case expects no such file"
                 for name in sorted(set(after) - set(before) - expected)]
    return problems


def run_program(case, command, folder, platform, memfd=None, streams=(None, None, None)):
    """Runs the case's command, with `memfd` passed on when given and the
    files `streams` (open_standard_files) as its standard streams; returns
    (stdout bytes, stderr bytes, status): the bytes of a stream that is a
    file are empty.
    The program runs in a process group of its own, killed whole when it
    outlives TIMEOUT (a tracer's child too), and TimeoutExpired raised."""
    if case.inject:
        if not shutil.which("strace"):
            raise CaseSkipped("needs strace")
        calls = ",".join(fault.split(":")[0] for fault in case.inject)
        command = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={calls}"] + \
            [word for fault in case.inject for word in ("-e", f"inject={fault}")] + \
            [word for name in case.inject_into for word in ("-P", os.path.realpath(os.path.join(folder, name)))] + \
            command
    env = case_environment(case)
    if case.inject:
        env = traced_environment(env)
    stdin_file, stdout_file, stderr_file = streams
    options = dict(cwd=folder, stdin=stdin_file or subprocess.DEVNULL, stderr=stderr_file or subprocess.PIPE, env=env,
                   start_new_session=True, pass_fds=(memfd,) if memfd is not None else ())
    if platform == "posix":
        options["preexec_fn"] = lambda: start_posix_child(case)
    ended = threading.Event()
    feeders = [threading.Thread(target=feed_fifo, args=(os.path.join(folder, name), data, ended))
               for name, data in case.fed.items()]
    for feeder in feeders:
        feeder.start()
    try:
        process = subprocess.Popen(command, stdout=stdout_file or subprocess.PIPE, **options)
        try:
            if case.stdout_reader_gone:
                # The reader of the pipe leaves before the program writes to it.
                process.stdout.close()
            stdout, stderr = process.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            raise
    finally:
        ended.set()
        for feeder in feeders:
            feeder.join()
    return stdout or b"", stderr or b"", process.returncode


def feed_fifo(path, data, ended):
    """Writes `data` into the FIFO `path` once the program opens it, then
    closes it; gives up when `ended` is set first."""
    f = open_when_read(path, ended)
    if f is None:
        return
    try:
        with f:
            f.write(data if isinstance(data, bytes) else data.encode("latin-1"))
    except BrokenPipeError:  # the program left without reading it
        pass


def run_case(case, program, launcher, platform, fallback):
    """Returns a list of differences, empty when the case passes; raises
    CaseSkipped when it cannot run here."""
    problems = []
    with tempfile.TemporaryDirectory(prefix="cobjscan-e2e-") as folder, contextlib.ExitStack() as mounted:
        for name, data in case.files.items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data if isinstance(data, bytes) else data.encode("latin-1"))
        for name in case.fifos:
            os.mkfifo(os.path.join(folder, name))
        for name, mode in case.modes.items():
            os.chmod(os.path.join(folder, name), mode)
        for name, target in case.links.items():
            os.symlink(target, os.path.join(folder, name))
        for name, owner in case.owners.items():
            try:
                os.lchown(os.path.join(folder, name), owner, -1)
            except PermissionError as error:
                raise CaseSkipped("needs to give a file to another user, which only root may") from error
        for name, target in case.hard_links.items():
            os.link(os.path.join(folder, target), os.path.join(folder, name))
        for name, (major, minor) in case.devices.items():
            try:
                os.mknod(os.path.join(folder, name), 0o666 | stat.S_IFCHR, os.makedev(major, minor))
            except PermissionError as error:
                raise CaseSkipped("needs to make a device node, which only root may") from error
        for name, mtime in case.mtimes.items():
            os.utime(os.path.join(folder, name), ns=(mtime, mtime))
            if os.stat(os.path.join(folder, name)).st_mtime_ns != mtime:
                raise CaseSkipped("needs a file system that keeps modification times to the nanosecond")
        if case.overlay:
            mount_overlay(folder, mounted)
        memfd = sealed_memfd(case.memfd) if case.memfd is not None else None
        # A case names the memfd's descriptor, whatever its number, as
        # {memfd}, and the folder it runs in, as the program spells it, as
        # {folder}.
        spelled_folder = "Z:" + folder.replace("/", "\\") if platform == "windows" else folder
        def named(text):
            if isinstance(text, bytes):
                return text
            text = text.replace("{folder}", spelled_folder)
            return text.replace("{memfd}", str(memfd)) if memfd is not None else text
        case = dataclasses.replace(case, env={name: named(value) for name, value in case.env.items()})
        command = launcher + [program] + [named(arg) for arg in case.args]
        with contextlib.ExitStack() as files:
            streams = open_standard_files(case, folder, files)
            before = snapshot(folder)
            try:
                stdout, stderr, status = run_program(case, command, folder, platform, memfd, streams)
            except subprocess.TimeoutExpired:
                return [f"no end after {TIMEOUT} s"]
            finally:
                kept = os.pread(memfd, len(case.memfd) + 1, 0) if memfd is not None else None
                if memfd is not None:
                    os.close(memfd)
        if kept is not None and kept != case.memfd:
            problems.append(f"memfd: want its bytes kept, got {kept[:200]!r}")
        want_stdout = expected_text(named(case.stdout), platform)
        if not stdout_matches(want_stdout, stdout):
            problems.append(f"stdout: want {want_stdout!r}\n         got  {stdout!r}")
        want_stderr = expected_text(named(case.stderr), platform)
        if stderr != want_stderr:
            problems.append(f"stderr: want {want_stderr!r}\n         got  {stderr!r}")
        if status != case.status:
            problems.append(f"exit status: want {case.status}, got {status}")
        for name, want in case.after.items():
            path = os.path.join(folder, name)
            if want is None:
                if os.path.exists(path):
                    problems.append(f"{name}: should not exist")
                continue
            if not os.path.exists(path):
                problems.append(f"{name}: missing")
                continue
            with open(path, "rb") as f:
                got = f.read()
            want_bytes = expected_text(want, platform, fallback)
            if got != want_bytes:
                problems.append(f"{name}: want {want_bytes!r}\n         got  {got!r}")
            if name.endswith(".xml") and got:
                problems += xml_problems(name, path, got)
        problems += snapshot_problems(case, before, snapshot(folder))
        if platform == "posix":
            for name, mode in case.modes.items():
                kept = stat.S_IMODE(os.stat(os.path.join(folder, name)).st_mode)
                want = case.modes_after.get(name, mode)
                if kept != want:
                    problems.append(f"{name}: mode {kept:o}, was {mode:o}, want {want:o}")
            for name in case.owner_only:
                mode = os.stat(os.path.join(folder, name)).st_mode & 0o777
                if mode & 0o077:
                    problems.append(f"{name}: mode {mode:o} lets others read it")
    return problems


def mount_overlay(folder, mounted):
    """Mounts lower/ and upper/ of `folder` as an overlay on merged/, unmounted
    when `mounted` closes."""
    layers = {name: os.path.join(folder, name) for name in ("lower", "upper", "work", "merged")}
    for path in layers.values():
        os.makedirs(path, exist_ok=True)
    if not shutil.which("mount"):
        raise CaseSkipped("needs mount")
    options = "lowerdir={lower},upperdir={upper},workdir={work}".format(**layers)
    mount = subprocess.run(["mount", "-t", "overlay", "overlay", "-o", options, layers["merged"]], capture_output=True)
    if mount.returncode != 0:
        raise CaseSkipped(f"cannot mount an overlay here (root may): {mount.stderr.decode(errors='replace').strip()}")
    mounted.callback(subprocess.run, ["umount", layers["merged"]], check=True)


def sealed_memfd(data):
    """A memory file holding `data` that cannot be made shorter (Linux)."""
    if not hasattr(os, "memfd_create") or not hasattr(fcntl, "F_ADD_SEALS"):
        raise CaseSkipped("needs memfd_create and file seals")
    memfd = os.memfd_create("old-output", os.MFD_ALLOW_SEALING)
    os.write(memfd, data)
    fcntl.fcntl(memfd, fcntl.F_ADD_SEALS, fcntl.F_SEAL_SHRINK)
    return memfd


def xml_problems(name, path, data):
    """A script made from valid UTF-8 without control characters must be
    read by real XML parsers: Python's expat, and xmllint where it exists."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return []
    if any(ord(c) < 0x20 and c not in "\t\r\n" for c in text):
        return []
    problems = []
    try:
        ElementTree.fromstring(data)
    except ElementTree.ParseError as error:
        problems.append(f"{name}: expat rejects it: {error}")
    if shutil.which("xmllint"):
        lint = subprocess.run(["xmllint", "--noout", path], capture_output=True)
        if lint.returncode != 0:
            problems.append(f"{name}: xmllint rejects it: {lint.stderr!r}")
    return problems


def print_wine_report(case, program, launcher, fallback):
    """Runs a failed Windows case once more with Wine's error messages on,
    which the runs hide, and prints what that run gave: Wine failing to
    start the program shows on standard error."""
    loud = dataclasses.replace(case, env={**case.env, "WINEDEBUG": "err+all"})
    try:
        problems = run_case(loud, program, launcher, "windows", fallback)
    except CaseSkipped as reason:
        problems = [f"skipped: {reason}"]
    print("  run again with WINEDEBUG=err+all:" + ("" if problems else " passed"))
    for problem in problems:
        print("    " + problem)


def stdout_matches(want, got):
    placeholder = ASSERTION_STOP.encode()
    if placeholder not in want:
        return got == want
    before, after = want.split(placeholder)
    stop = rb"assertion failure trace_reader\.cpp:[1-9][0-9]*\."
    return re.fullmatch(re.escape(before) + stop + re.escape(after), got, re.DOTALL) is not None


def case_environment(case):
    env = dict(os.environ)
    env.pop("COBJSCAN_THREADS", None)
    env.update(case.env)
    env.setdefault("WINEDEBUG", "-all")
    # Wine turns the UTF-8 arguments and file names of the cases into UTF-16.
    env["LANG"] = "C.UTF-8"
    return env


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--list", action="store_true", help="print the names of all cases")
    parser.add_argument("--threaded", action="store_true",
                        help="with --list, only the cases that run the code that works on several threads")
    parser.add_argument("--program", help="the cobjscan binary to test")
    parser.add_argument("--case", action="append", help="run only this case (repeatable)")
    parser.add_argument("--launcher", default="", help="command that runs the program, e.g. wine")
    parser.add_argument("--platform", choices=["posix", "windows"], default="posix",
                        help="the platform the program was built for")
    parser.add_argument("--sanitized", action="store_true",
                        help="the program was built with a sanitizer, whose shadow memory no address-space limit allows")
    parser.add_argument("--fallback-password-file",
                        help="a file holding the fallback password the program was built with (default changeme)")
    options = parser.parse_args()

    if options.list:
        for case in CASES:
            if runs_threads(case) or not options.threaded:
                print(case.name)
        return 0
    if not options.program:
        parser.error("--program is required")

    chosen = [c for c in CASES if not options.case or c.name in options.case]
    if options.case and len(chosen) != len(set(options.case)):
        parser.error("unknown case")
    launcher = shlex.split(options.launcher)
    fallback = b"changeme"
    if options.fallback_password_file:
        with open(options.fallback_password_file, "rb") as f:
            fallback = f.read()
    program = os.path.abspath(options.program)
    passed = failed = skipped = 0
    for case in chosen:
        if options.platform not in case.platforms:
            print(f"SKIP {case.name}: not for {options.platform}")
            skipped += 1
            continue
        if case.address_space and options.sanitized:
            print(f"SKIP {case.name}: a sanitizer's shadow memory takes more address space than the limit")
            skipped += 1
            continue
        # The loader of a sanitized build, linked dynamically, reads with
        # pread64; the sanitizer's runtime calls madvise.
        if options.sanitized and any(fault.split(":")[0] in ("pread64", "madvise") for fault in case.inject):
            print(f"SKIP {case.name}: the sanitizer's loader and runtime would meet the fault")
            skipped += 1
            continue
        try:
            problems = run_case(case, program, launcher, options.platform, fallback)
        except CaseSkipped as reason:
            print(f"SKIP {case.name}: {reason}")
            skipped += 1
            continue
        if problems:
            failed += 1
            print(f"FAIL {case.name}: cobjscan {' '.join(case.args)}")
            for problem in problems:
                print("  " + problem)
            if options.platform == "windows":
                print_wine_report(case, program, launcher, fallback)
        else:
            passed += 1
            print(f"ok   {case.name}")
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    if failed:
        return 1
    return SKIPPED if skipped and not passed else 0


if __name__ == "__main__":
    sys.exit(main())
