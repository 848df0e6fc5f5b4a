#!/usr/bin/env python3
"""Reads the offline bundle at the end of Setup.exe with Python's own zlib and compares every
entry with its source file. Usage: check_setup_exe.py SETUP NAME=PATH... [--runtime-dir=DIR]"""
import os
import struct
import sys
import zlib

MARKER = b"VORNAK_WV2_OFFLINE_" + b"BUNDLE_V521\x00"


def main():
    setup = open(sys.argv[1], "rb").read()
    expected = {}
    runtime_dir = ""
    for arg in sys.argv[2:]:
        if arg.startswith("--runtime-dir="):
            runtime_dir = arg.split("=", 1)[1]
        else:
            name, path = arg.split("=", 1)
            expected[name] = open(path, "rb").read()
    if runtime_dir:
        for folder, _, files in os.walk(runtime_dir):
            for f in files:
                full = os.path.join(folder, f)
                expected[os.path.relpath(full, runtime_dir).replace(os.sep, "/")] = open(full, "rb").read()

    at = setup.rfind(MARKER)
    assert at >= 0, "no bundle marker"
    assert setup.find(MARKER) == at, "the marker occurs more than once"
    (count,) = struct.unpack_from("<I", setup, at + len(MARKER))
    pos = at + len(MARKER) + 4
    seen = []
    for _ in range(count):
        (name_len,) = struct.unpack_from("<H", setup, pos)
        name = setup[pos + 2:pos + 2 + name_len].decode("utf-8")
        (data_len,) = struct.unpack_from("<Q", setup, pos + 2 + name_len)
        start = pos + 2 + name_len + 8
        data = setup[start:start + data_len]
        assert len(data) == data_len, f"{name}: data runs past the end"
        content = zlib.decompress(data)
        assert name in expected, f"unexpected entry {name}"
        assert content == expected[name], f"{name}: content differs from its source"
        seen.append(name)
        pos = start + data_len
    assert pos == len(setup), "bytes after the last entry"
    assert sorted(seen) == sorted(expected), f"entries {seen} != sources {sorted(expected)}"
    print(f"{len(seen)} entries match their sources: {', '.join(seen)}")


if __name__ == "__main__":
    main()
