#!/usr/bin/env python3
"""The man page's command that finds the lines behind a malformed-line stop
finds exactly the lines that stop cobjscan: it is taken from the rendered
page, run by bash (history expansion on, as a user's shell has it) over
random lines of the pieces a cache-object text is made of, and its line
numbers compared with the lines that cobjscan, given each line alone,
stops on with status 4.

  malformed_grep_test.py --program PATH --page docs/cobjscan.1
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
PIECES = ['-- CACHEOBJECT ', '"', ' ', '  ', '.', 'a', 'QX', '</TraceEvent>', '\r', 'x.y', 'TABLE', '"c"',
          '"DSN=a" QX TABLE S.N', '"a b" ', ' Q T ']
LINES = 600


def command_of(page):
    """The example's shell lines, as a user types them."""
    text = subprocess.run(["mandoc", "-Tascii", page], capture_output=True, text=True, check=True).stdout
    text = re.sub(".\b", "", text)  # mandoc's overstrike for bold
    example = text[text.index("Find the lines"):text.index("Read a large trace")]
    lines = [line.strip() for line in example.splitlines() if line.strip().startswith(("$ ", '"'))]
    return "\n".join(line[2:] if line.startswith("$ ") else line for line in lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--page", required=True)
    args = parser.parse_args()
    if not shutil.which("mandoc"):
        print("skipped: needs mandoc")
        return SKIPPED
    command = command_of(args.page)
    random.seed(7)
    lines = []
    for _ in range(LINES):
        line = "".join(random.choice(PIECES) for _ in range(random.randint(1, 10)))
        lines.append(line if "-- CACHEOBJECT " in line or random.random() < 0.2 else "-- CACHEOBJECT " + line)
    with tempfile.TemporaryDirectory() as folder:
        stops = []
        for line in lines:
            with open(os.path.join(folder, "one.trc"), "wb") as f:
                f.write(line.encode() + b"\n")
            status = subprocess.run([os.path.abspath(args.program), "one.trc"], cwd=folder,
                                    stdout=subprocess.DEVNULL).returncode
            stops.append(status == 4)
        with open(os.path.join(folder, "trace.trc"), "wb") as f:
            f.write(("\n".join(lines) + "\n").encode())
        found = subprocess.run(["bash", "-c", "set -o histexpand\n" + command], cwd=folder, capture_output=True)
    numbers = {int(line.split(b":", 1)[0]) for line in found.stdout.split(b"\n") if line}
    wrong = [n for n in range(1, LINES + 1) if stops[n - 1] != (n in numbers)]
    print(f"{sum(stops)} of {LINES} lines stop cobjscan; the command finds {len(numbers)}")
    for n in wrong[:10]:
        print(f"FAIL: line {n} {lines[n - 1]!r}: cobjscan {'stops' if stops[n - 1] else 'goes on'}, "
              f"the command {'finds' if n in numbers else 'does not find'} it")
    if found.stderr:
        print("FAIL: the command said", found.stderr.decode(errors="replace"))
    return 1 if wrong or found.stderr else 0


if __name__ == "__main__":
    sys.exit(main())
