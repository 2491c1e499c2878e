#!/usr/bin/env python3
"""The Windows build is one self-contained executable: it imports only DLLs
that every Windows has, none of the compiler's runtime."""

import re
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ws2_32.dll", "shell32.dll",
               "ntdll.dll"}


def main():
    objdump, program = sys.argv[1], sys.argv[2]
    headers = subprocess.run([objdump, "-p", program], capture_output=True, text=True, check=True).stdout
    imports = sorted(set(re.findall(r"DLL Name: (\S+)", headers)))
    print("imports:", " ".join(imports))
    foreign = [name for name in imports if name.lower() not in SYSTEM_DLLS]
    if not imports or foreign:
        print("not a system DLL:", " ".join(foreign) or "(no imports found)")
        print("0 passed, 1 failed")
        return 1
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
