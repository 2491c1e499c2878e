#!/usr/bin/env python3
"""Fails when a CTest test of the build has no timeout of its own, or needs
a fixture that no test sets up: a test that hangs would then run for
CTest's default 1,500 s, and a property's value lost in a list (an empty
fixture name) takes the next property's name for its own.

Usage: ctest_timeouts_test.py CTEST BUILD_DIR
"""

import json
import subprocess
import sys


def main():
    ctest, build = sys.argv[1:3]
    listed = subprocess.run([ctest, "--show-only=json-v1", "--test-dir", build], capture_output=True, check=True)
    tests = json.loads(listed.stdout)["tests"]
    properties = {test["name"]: {p["name"]: p["value"] for p in test.get("properties", [])} for test in tests}
    if "ctest.timeouts" not in properties:
        print(f"the tests of {build} do not hold this one: not the build's tests")
        return 1
    set_up = {fixture for props in properties.values() for fixture in props.get("FIXTURES_SETUP", [])}
    problems = []
    for name, props in properties.items():
        if not props.get("TIMEOUT", 0) > 0:
            problems.append(f"{name}: no timeout")
        for fixture in props.get("FIXTURES_REQUIRED", []):
            if fixture not in set_up:
                problems.append(f"{name}: needs the fixture {fixture!r}, which no test sets up")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
