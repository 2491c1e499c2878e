#!/usr/bin/env python3
"""The script as its real clients read it.

Runs cobjscan -s on a trace with hostile object names, connection strings
and passwords, then checks that
- an XML parser decodes every attribute to exactly the bytes of the trace
  and the command line;
- every table and view query, decoded, runs in sqlite3 against a database
  holding objects of those names, and reads their rows.
"""

import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
from xml.etree import ElementTree

SKIPPED = 77

# (connection string, data-source type, object type, object name)
OBJECTS = [
    ("DSN=R&D;O'Neil<1>;X=>", "Q&A", "TABLE", 'we"ird'),
    ("DSN=R&D;O'Neil<1>;X=>", "Q&A", "TABLE", "semi;colon"),
    ("DSN=R&D;O'Neil<1>;X=>", "Q&A", "INVALID", "two words"),
    ("DSN=plain", "QX", "TABLE", "select"),
    ("DSN=plain", "QX", "TABLE", 'x"; drop table t; --'),
    ("DSN=plain", "QX", "VIEW", "v'i&e<w>"),
    ("DSN=plain", "QX", "PROCEDURE", 'p"roc'),
]
PASSWORD = "p&w\"<'> x"
# Windows allows no double quote in a file name.
BASE_NAMES = {"posix": "R&D's \"run\"", "windows": "R&D's run"}


def trace_bytes():
    lines = [f'<TraceEvent>-- CACHEOBJECT "{c}" {d} {t} DB.SCHEMA.{n}</TraceEvent>\r\n' for c, d, t, n in OBJECTS]
    return "".join(lines).encode()


def quoted(name):
    return '"' + name.replace('"', '""') + '"'


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--launcher", default="")
    parser.add_argument("--platform", choices=sorted(BASE_NAMES), default="posix")
    options = parser.parse_args()
    base_name = BASE_NAMES[options.platform]
    trace_name = base_name + ".trc"
    if not shutil.which("sqlite3"):
        print("sqlite3 is not installed")
        return SKIPPED

    problems = []
    with tempfile.TemporaryDirectory(prefix="cobjscan-clients-") as folder:
        with open(os.path.join(folder, trace_name), "wb") as f:
            f.write(trace_bytes())
        command = shlex.split(options.launcher) + [os.path.abspath(options.program), "-s", "-p", PASSWORD, trace_name]
        run = subprocess.run(command, cwd=folder, capture_output=True)
        if run.returncode != 0:
            print(f"cobjscan failed with {run.returncode}: {run.stdout!r}")
            return 1
        root = ElementTree.parse(os.path.join(folder, base_name + ".dump.xml")).getroot()

        # Decoded attributes against the trace, list order being newest first.
        expected = list(reversed(OBJECTS))
        got = []
        for element in root.iter("database"):
            if element.get("password") != PASSWORD:
                problems.append(f"password decodes to {element.get('password')!r}")
            for item in element:
                got.append((element.get("connectionString"), element.get("dbtype"), item.tag, item.get("name")))
        want = [(c, d, {"TABLE": "table", "INVALID": "table", "VIEW": "view"}.get(t, "procedure"), n)
                for c, d, t, n in expected]
        if got != want:
            problems.append(f"decoded objects:\n  want {want}\n  got  {got}")
        dump = root.find("dump")
        for attribute, suffix in (("filename", ".xdb"), ("replicateScript", ".replicate.xml")):
            if dump.get(attribute) != base_name + suffix:
                problems.append(f"dump {attribute} decodes to {dump.get(attribute)!r}")

        # Every query reads its object's rows in a real SQL engine.
        database = os.path.join(folder, "objects.db")
        setup = []
        for _, _, kind, name in OBJECTS:
            if kind in ("TABLE", "INVALID"):
                setup.append(f"CREATE TABLE {quoted(name)} (v TEXT); INSERT INTO {quoted(name)} VALUES ('table row');")
        setup.append("CREATE TABLE t (v TEXT);")
        for _, _, kind, name in OBJECTS:
            if kind == "VIEW":
                setup.append(f"CREATE VIEW {quoted(name)} AS SELECT 'view row' AS v;")
        subprocess.run(["sqlite3", database], input="\n".join(setup).encode(), check=True)
        for item in root.iter():
            if item.tag not in ("table", "view"):
                continue
            query = subprocess.run(["sqlite3", database, item.get("sql")], capture_output=True)
            rows = query.stdout.decode().splitlines()
            if query.returncode != 0 or len(rows) != 1:
                problems.append(f"{item.get('sql')!r}: status {query.returncode}, rows {rows}, {query.stderr!r}")
        tables = subprocess.run(["sqlite3", database, "SELECT count(*) FROM sqlite_master WHERE name = 't'"],
                                capture_output=True).stdout.strip()
        if tables != b"1":
            problems.append("a query dropped table t")
        procedures = [i.get("sql") for i in root.iter("procedure")]
        if procedures != ['call "p""roc"']:
            problems.append(f"procedure queries: {procedures}")

    for problem in problems:
        print(problem)
    print(f"{0 if problems else 1} passed, {1 if problems else 0} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
