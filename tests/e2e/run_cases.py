#!/usr/bin/env python3
"""Runs end-to-end cases of cases.py against a built cobjscan.

Each case runs in a fresh temporary folder holding its input files, and
its standard output, standard error, exit status and every file it names
are compared byte for byte. For a Windows build (--platform windows, run
through --launcher, e.g. wine) every line the program writes is expected to
end in CR LF.
"""

import argparse
import dataclasses
import fcntl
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
from xml.etree import ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cases import ASSERTION_STOP, CASES, FALLBACK  # noqa: E402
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


def run_program(case, command, folder, platform, memfd=None):
    """Runs the case's command, with `memfd` passed on when given; returns
    (stdout bytes, stderr bytes, status).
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
    options = dict(cwd=folder, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, start_new_session=True,
                   pass_fds=(memfd,) if memfd is not None else ())
    if platform == "posix":
        options["preexec_fn"] = lambda: start_posix_child(case)
    stdout_file = open(os.path.join(folder, case.stdout_to), "wb") if case.stdout_to else None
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
        if stdout_file:
            stdout_file.close()
    return stdout or b"", stderr, process.returncode


def run_case(case, program, launcher, platform, fallback):
    """Returns a list of differences, empty when the case passes; raises
    CaseSkipped when it cannot run here."""
    problems = []
    with tempfile.TemporaryDirectory(prefix="cobjscan-e2e-") as folder:
        for name, data in case.files.items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data if isinstance(data, bytes) else data.encode("latin-1"))
        for name, mode in case.modes.items():
            os.chmod(os.path.join(folder, name), mode)
        for name in case.fifos:
            os.mkfifo(os.path.join(folder, name))
        for name, target in case.links.items():
            os.symlink(target, os.path.join(folder, name))
        for name, (major, minor) in case.devices.items():
            try:
                os.mknod(os.path.join(folder, name), 0o666 | stat.S_IFCHR, os.makedev(major, minor))
            except PermissionError as error:
                raise CaseSkipped("needs to make a device node, which only root may") from error
        memfd = sealed_memfd(case.memfd) if case.memfd is not None else None
        # A case names the memfd's descriptor, whatever its number, as {memfd}.
        named = (lambda text: text.replace("{memfd}", str(memfd))) if memfd is not None else (lambda text: text)
        command = launcher + [program] + [named(arg) for arg in case.args]
        try:
            stdout, stderr, status = run_program(case, command, folder, platform, memfd)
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
        if stderr:
            problems.append(f"stderr not empty: {stderr!r}")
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
        for name, data in case.files.items():
            if name in case.after:
                continue
            with open(os.path.join(folder, name), "rb") as f:
                kept = data if isinstance(data, bytes) else data.encode("latin-1")
                if f.read() != kept:
                    problems.append(f"{name}: an input file was changed")
        if platform == "posix":
            for name, mode in case.modes.items():
                kept = os.stat(os.path.join(folder, name)).st_mode & 0o777
                if kept != mode:
                    problems.append(f"{name}: mode {kept:o}, was {mode:o}")
            for name in case.owner_only:
                mode = os.stat(os.path.join(folder, name)).st_mode & 0o777
                if mode & 0o077:
                    problems.append(f"{name}: mode {mode:o} lets others read it")
    return problems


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
