#!/usr/bin/env python3
"""Checks that ARM objects reach no global variable and need no load-time fix-up.

The RAM-start check runs before the start-up stage corrects the global offset table and clears
the zero-filled area, so its object may hold:
  - calls and branches to functions (R_ARM_CALL, R_ARM_JUMP24);
  - PC-relative words (R_ARM_REL32) to constants defined in the object itself, in read-only
    sections (the property names);
and nothing else: no GOT relocation, no absolute word, no relocated data section, no data or
zero-filled section with contents.

    check_no_global_access.py READELF [OBJECT...] [--search DIR PATTERN]

--search adds every file under DIR whose name is PATTERN (the image build's object of the
source); finding none fails the check, since then nothing of what the image links was checked.
"""
import pathlib
import re
import subprocess
import sys

ALLOWED_CALLS = {"R_ARM_CALL", "R_ARM_JUMP24"}


def readelf(tool, *args):
    return subprocess.run([tool, "-W", *args], check=True, capture_output=True, text=True).stdout


def sections(tool, obj):
    """{index: (name, type, flags, size)}"""
    out = {}
    for line in readelf(tool, "-S", obj).splitlines():
        m = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)\s+(\S+)\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)\s+\S+\s+(\S*)", line)
        if m:
            index, name, kind, size, flags = m.groups()
            out[int(index)] = (name, kind, flags if not flags.isdigit() else "", int(size, 16))
    return out


def symbols(tool, obj):
    """{name: section index or None} for symbols defined in the object."""
    out = {}
    for line in readelf(tool, "-s", obj).splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[0].endswith(":"):
            ndx, name = fields[6], fields[7]
            out.setdefault(name, int(ndx) if ndx.isdigit() else None)
    return out


def check(tool, obj):
    problems = []
    secs = sections(tool, obj)
    by_name = {v[0]: k for k, v in secs.items()}
    syms = symbols(tool, obj)
    for index, (name, kind, flags, size) in secs.items():
        writable = "W" in flags
        if writable and size > 0 and "A" in flags:
            problems.append(f"section {name} holds {size} bytes of writable data")
        if name.startswith(".got"):
            problems.append(f"section {name}: a global offset table")

    current = None
    for line in readelf(tool, "-r", obj).splitlines():
        m = re.match(r"Relocation section '(\S+)'", line)
        if m:
            current = m.group(1)
            target = re.sub(r"^\.rela?", "", current)
            if not target.startswith(".text"):
                problems.append(f"relocations against {target}: data that needs fixing up")
            continue
        fields = line.split()
        if len(fields) < 3 or not re.fullmatch(r"[0-9a-f]{8}", fields[0]):
            continue
        kind = fields[2]
        symbol = fields[4] if len(fields) >= 5 else ""
        where = f"{current} +0x{fields[0]}: {kind} {symbol}"
        if symbol == "_GLOBAL_OFFSET_TABLE_" or "GOT" in kind:
            problems.append(f"{where}: reaches the global offset table")
        elif kind in ALLOWED_CALLS:
            pass
        elif kind == "R_ARM_REL32":
            section = syms.get(symbol)
            if section is None and symbol in by_name:
                section = by_name[symbol]
            if section is None or section not in secs:
                problems.append(f"{where}: PC-relative word to a symbol outside the object")
            else:
                name, _, flags, _ = secs[section]
                if "W" in flags:
                    problems.append(f"{where}: PC-relative word to writable data ({name})")
        else:
            problems.append(f"{where}: relocation type not allowed")
    return problems


def main(argv):
    tool, rest = argv[1], argv[2:]
    objects = []
    while rest:
        if rest[0] == "--search":
            directory, pattern = pathlib.Path(rest[1]), rest[2]
            found = sorted(directory.rglob(pattern)) if directory.is_dir() else []
            if not found:
                print(f"no {pattern} under {directory}: nothing there to check")
                return 1
            objects += [str(p) for p in found]
            rest = rest[3:]
        else:
            objects.append(rest[0])
            rest = rest[1:]
    if not objects:
        print(__doc__)
        return 2
    failed = False
    for obj in objects:
        problems = check(tool, obj)
        print(f"{obj}: {'ok' if not problems else 'FAILED'}")
        for p in problems:
            print(f"  {p}")
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
