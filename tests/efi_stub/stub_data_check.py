#!/usr/bin/env python3
"""Checks that the EFI stub's initialised variables lie in the image file's .data, between
data_section_start and image_end, also those whose start value is zero: the firmware loads only
the file, and the zero-filled area after it belongs to the decompressor.

    stub_data_check.py --nm arm-none-eabi-nm --elf kelvo.elf system_table message_level_limit ...
"""
import argparse
import os
import subprocess
import sys


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--nm", required=True)
    p.add_argument("--elf", required=True)
    p.add_argument("symbols", nargs="+")
    a = p.parse_args()
    if not os.path.exists(a.elf):
        print(f"{a.elf} not there")
        return 1
    table = {}
    for line in subprocess.run([a.nm, a.elf], capture_output=True, text=True, check=True).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = (int(parts[0], 16), parts[1])
    start = table["data_section_start"][0]
    end = table["image_end"][0]
    failures = []
    for name in a.symbols:
        if name not in table:
            failures.append(f"{name}: not in the image")
            continue
        address, kind = table[name]
        if kind not in "dD" or not start <= address < end:
            failures.append(f"{name}: {kind} at {address:#x}, not in .data [{start:#x}, {end:#x})")
    print("\n".join(failures) if failures else f"{len(a.symbols)} variables in .data")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
