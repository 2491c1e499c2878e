#!/usr/bin/env python3
"""cobjscan.exe carries a version resource whose strings name the program
and its version: what Windows shows in the file's properties. The strings
are read from the file itself, in UTF-16LE, each after its key.

  windows_version_test.py EXE VERSION DESCRIPTION
"""

import sys


def resource_string(data, key):
    """The value after `key` in a version resource's string table: the key
    in UTF-16LE and its zero, padding to a 32-bit boundary, then the value
    up to its zero. None when the key is not there."""
    at = data.find(key.encode("utf-16-le") + b"\0\0")
    if at < 0:
        return None
    at += 2 * len(key) + 2
    at += -at % 4
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le")


def main():
    program, version, description = sys.argv[1:4]
    with open(program, "rb") as f:
        data = f.read()
    want = {"FileDescription": description, "ProductName": "cobjscan", "FileVersion": version,
            "ProductVersion": version, "OriginalFilename": "cobjscan.exe"}
    failed = 0
    for key, value in want.items():
        got = resource_string(data, key)
        if got != value:
            print(f"FAIL {key}: want {value!r}, got {got!r}")
            failed += 1
        else:
            print(f"ok   {key}: {got}")
    print(f"{len(want) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
