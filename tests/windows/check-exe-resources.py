#!/usr/bin/env python3
"""Checks what Windows reads from ZarnLauncher.exe before it runs a line of it:
the PE header names the GUI subsystem (no console opens when Explorer starts
it), every resource is tagged Russian (1049), and the version block is the
Russian Unicode one (block 041904B0, Translation 0x0419 1200) with
ZarnLauncher.exe as its InternalName and OriginalFilename.
Usage: check-exe-resources.py EXE"""
import struct
import sys

RT_VERSION = 16
LANG_RUSSIAN = 0x0419
SUBSYSTEM_GUI = 2


def sections(data, pe):
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    for i in range(count):
        _, vsize, vaddr, rsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        yield vaddr, max(vsize, rsize), raw


def to_offset(data, pe, rva):
    for vaddr, size, raw in sections(data, pe):
        if vaddr <= rva < vaddr + size:
            return rva - vaddr + raw
    raise ValueError(f"address {rva:#x} lies in no section")


def entries(data, at):
    named, numbered = struct.unpack_from("<HH", data, at + 12)
    for i in range(named + numbered):
        ident, target = struct.unpack_from("<II", data, at + 16 + 8 * i)
        yield ident, target


def resources(data, pe, base):
    """(type, name, language, bytes) of every resource."""
    for kind, to_names in entries(data, base):
        for name, to_languages in entries(data, base + (to_names & 0x7FFFFFFF)):
            for language, to_data in entries(data, base + (to_languages & 0x7FFFFFFF)):
                rva, size = struct.unpack_from("<II", data, base + to_data)
                start = to_offset(data, pe, rva)
                yield kind, name, language, data[start:start + size]


def utf16(text):
    return text.encode("utf-16-le")


def main(exe):
    data = open(exe, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return [f"{exe} is no PE file"]
    optional = pe + 24
    faults = []
    subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    if subsystem != SUBSYSTEM_GUI:
        faults.append(f"subsystem {subsystem}, not the GUI's ({SUBSYSTEM_GUI})")
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    found = list(resources(data, pe, to_offset(data, pe, rva)))
    for kind, name, language, _ in found:
        if language != LANG_RUSSIAN:
            faults.append(f"resource type {kind} id {name} is tagged language {language}, not Russian")
    versions = [blob for kind, _, _, blob in found if kind == RT_VERSION]
    if len(versions) != 1:
        return faults + [f"{len(versions)} version blocks"]
    block = versions[0]
    wanted = [utf16("041904B0\0"), utf16("Translation\0") + b"\0\0" + struct.pack("<HH", LANG_RUSSIAN, 1200)]
    for key in ("InternalName", "OriginalFilename"):
        # The key, padding to a 4-byte boundary, then the value.
        at = block.find(utf16(key + "\0"))
        value_at = at + len(utf16(key + "\0"))
        value_at += (-(value_at)) % 4
        if at < 0 or not block[value_at:].startswith(utf16("ZarnLauncher.exe\0")):
            faults.append(f"the version block's {key} is not ZarnLauncher.exe")
    for piece in wanted:
        if piece not in block:
            faults.append(f"the version block lacks {piece.decode('utf-16-le', 'replace')!r}")
    return faults


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    problems = main(sys.argv[1])
    for problem in problems[:20]:
        print(problem)
    sys.exit(1 if problems else 0)
