#!/usr/bin/env python3
"""cobjscan.exe carries the application manifest Windows reads as it starts
it: long-path aware, written for Windows 10 and 11, run as its invoker, and
no code page of its own. The manifest is read out of the file's resources
(type RT_MANIFEST, name 1) by walking its PE headers and resource tree.

  windows_manifest_test.py EXE
"""

import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_MANIFEST = 24
PROCESS_MANIFEST = 1
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SETTINGS_2019 = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}"


def resource(data, kind, name):
    """The bytes of the resource of type `kind` and numeric name `name`, in
    its first language; None when the file holds none."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)  # PE32+ or PE32
    resources_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    if resources_rva == 0:
        return None
    table = optional + optional_size
    for section in range(sections):
        _, virtual_size, rva, _, raw = struct.unpack_from("<8sIIII", data, table + 40 * section)
        if rva <= resources_rva < rva + virtual_size:
            break
    else:
        raise ValueError("no section holds the resources")
    base = raw + resources_rva - rva

    def entries(directory):
        named, numbered = struct.unpack_from("<12xHH", data, base + directory)
        for entry in range(named + numbered):
            key, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * entry)
            yield key, target

    def find(directory, wanted):
        for key, target in entries(directory):
            if key == wanted and target & 0x80000000:
                return target & 0x7FFFFFFF
        return None

    names = find(0, kind)
    languages = find(names, name) if names is not None else None
    if languages is None:
        return None
    _, leaf = next(entries(languages))
    data_rva, size = struct.unpack_from("<II", data, base + leaf)
    start = raw + data_rva - rva
    return data[start:start + size]


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    manifest = resource(data, RT_MANIFEST, PROCESS_MANIFEST)
    if manifest is None:
        print("FAIL: no application manifest")
        return 1
    root = ElementTree.fromstring(manifest)
    failures = []
    if root.tag != ASM_V1 + "assembly":
        failures.append(f"the root is {root.tag}")
    settings = root.find(f"{ASM_V3}application/{ASM_V3}windowsSettings")
    long_paths = settings.find(SETTINGS_2016 + "longPathAware") if settings is not None else None
    if long_paths is None or long_paths.text.strip().lower() != "true":
        failures.append("not longPathAware")
    if settings is not None and settings.find(SETTINGS_2019 + "activeCodePage") is not None:
        failures.append("an activeCodePage")
    supported = [os.get("Id") for os in root.iter(COMPATIBILITY + "supportedOS")]
    if supported != [WINDOWS_10_AND_11]:
        failures.append(f"supportedOS {supported}, not Windows 10 and 11 alone")
    levels = [level.get("level") for level in root.iter(ASM_V3 + "requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        failures.append(f"requestedExecutionLevel {levels}")
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("manifest ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
