#!/usr/bin/env python3
"""The EFI stub's globals, as the symbols of its own objects name them: no list of names to keep.

    stub_globals.py image --nm arm-none-eabi-nm --elf kelvo.elf --objects efi_stub_objects.txt
    stub_globals.py reset-table --nm nm --library libefi_stub_host.a --out stub_globals_table.cpp

`image` checks that every global of the objects that the image links (one path a line in the
objects file, which the image build writes) lies in the image file's .data, between
data_section_start and image_end, also those whose start value is zero: the firmware loads only
the file, and the zero-filled area after it belongs to the decompressor. A global that the link
dropped as unused is nowhere and is left alone.

`reset-table` writes the table behind the host tests' reset_stub_globals
(tests/efi_stub/stub_globals.hpp): each global of the stub's host library with its size, reached
by its symbol.
"""
import argparse
import collections
import os
import subprocess
import sys

# nm's letters for writable data: initialised, zero-filled, common, small data.
WRITABLE_DATA = set("dDbBCgGsS")


def defined_symbols(nm, path):
    """(object, name, type letter, address, size) of every defined symbol of an object, an
    archive or a linked file."""
    out = subprocess.run([nm, "--defined-only", "-S", "-A", path],
                         capture_output=True, text=True, check=True).stdout
    symbols = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) not in (3, 4):
            continue
        where, _, address = parts[0].rpartition(":")
        size = int(parts[1], 16) if len(parts) == 4 else 0
        symbols.append((where, parts[-1], parts[-2], int(address, 16), size))
    return symbols


def stub_data(symbols):
    """The writable data among the symbols, without the sanitizers' and the compiler's own
    (names that begin with two underscores are reserved to them)."""
    return [s for s in symbols if s[2] in WRITABLE_DATA and not s[1].startswith("__")]


def check_image(a):
    for path in (a.elf, a.objects):
        if not os.path.exists(path):
            print(f"{path} not there")
            return 1
    with open(a.objects) as f:
        objects = [line.strip() for line in f if line.strip()]
    if not objects:
        print(f"{a.objects} names no object")
        return 1
    wanted = collections.Counter()
    for obj in objects:
        for _, name, _, _, _ in stub_data(defined_symbols(a.nm, obj)):
            wanted[name] += 1

    image = collections.defaultdict(list)
    for _, name, _, address, _ in defined_symbols(a.nm, a.elf):
        image[name].append(address)
    start = image["data_section_start"][0]
    end = image["image_end"][0]

    failures, dropped = [], []
    for name, count in sorted(wanted.items()):
        addresses = image.get(name, [])
        if not addresses:
            dropped.append(name)
            continue
        inside = sum(1 for address in addresses if start <= address < end)
        # A file-local name may also be the name of another subsystem's global.
        if inside < min(count, len(addresses)):
            places = ", ".join(f"{address:#x}" for address in addresses)
            failures.append(f"{name}: at {places}, not in .data's file part [{start:#x}, {end:#x})")
    if failures:
        print("\n".join(failures))
        return 1
    print(f"{sum(wanted.values()) - len(dropped)} globals of {len(objects)} objects in .data"
          + (f" ({len(dropped)} dropped by the link: {' '.join(dropped)})" if dropped else ""))
    return 0


def write_reset_table(a):
    data = stub_data(defined_symbols(a.nm, a.library))
    local = [s for s in data if s[2].islower()]
    if local:
        for where, name, _, _, _ in local:
            print(f"{where}: {name} is file-local: the host tests cannot put it back as the image "
                  f"was loaded; give it a declaration in the file's header", file=sys.stderr)
        return 1
    lines = [
        f"// Written by tests/efi_stub/stub_globals.py from the symbols of "
        f"{os.path.basename(a.library)}.",
        '#include "tests/efi_stub/stub_globals.hpp"',
        "",
    ]
    rows = []
    for i, (_, name, _, _, size) in enumerate(sorted(data, key=lambda s: s[1])):
        lines.append(f'extern unsigned char stub_global_{i}[] __asm__("{name}");')
        lines.append(f"static unsigned char stub_global_at_load_{i}[{size}];")
        rows.append(f'    {{"{name}", stub_global_{i}, stub_global_at_load_{i}, {size}}},')
    lines += ["", "extern const stub_global stub_globals[] = {"] + rows + ["};",
              f"extern const std::size_t stub_global_count = {len(rows)};", ""]
    text = "\n".join(lines)
    # Written only when it changes, so that an unchanged list compiles nothing again.
    if os.path.exists(a.out):
        with open(a.out) as f:
            if f.read() == text:
                return 0
    with open(a.out, "w") as f:
        f.write(text)
    return 0


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="command", required=True)
    image = sub.add_parser("image")
    image.add_argument("--nm", required=True)
    image.add_argument("--elf", required=True)
    image.add_argument("--objects", required=True)
    table = sub.add_parser("reset-table")
    table.add_argument("--nm", required=True)
    table.add_argument("--library", required=True)
    table.add_argument("--out", required=True)
    a = p.parse_args()
    return check_image(a) if a.command == "image" else write_reset_table(a)


if __name__ == "__main__":
    sys.exit(main())
