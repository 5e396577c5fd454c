#!/usr/bin/env python3
"""Makes the ARMv4 copy of a prebuilt static library of ARM code (Debian's armel libfdt).

    make_armv4_library.py --ar AR --objdump OBJDUMP --input LIB.a --output LIB-armv4.a

Debian builds the library for ARMv5TE, and its functions return with BX, which ARMv4 cores
(StrongARM, FA526) do not have. In ARM state, with no Thumb code anywhere in the image, BX Rm
and MOV pc, Rm are the same jump: the target address always has bit 0 clear and the core
stays in ARM state. So every BX in the library's ARM code becomes the MOV with the same
condition and register; nothing else changes, not a byte.

Refused (status 1, nothing written): Thumb code in the library (its mapping symbols say so),
a BLX by register (it needs two ARMv4 instructions, not one), and a BX that a relocation
applies to. Only words that the object's mapping symbols mark as ARM code are rewritten:
literal pools and tables that happen to look like BX stay as they are.

The result is checked by disassembly before it is written: the copy disassembles to the same
lines as the input except at the rewritten words, each a BX turned into the MOV, and holds no
BX or BLX at all.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_image import SHT_REL, Elf  # noqa: E402

SHF_EXECINSTR = 0x4

BX_MASK, BX_BITS = 0x0FFFFFF0, 0x012FFF10        # BX{cond} Rm
BLX_REG_BITS = 0x012FFF30                         # BLX{cond} Rm
MOV_PC_BITS = 0x01A0F000                          # MOV{cond} pc, Rm
CONDITION_AND_RM = 0xF000000F
UNCONDITIONAL = 0xF
CONDITIONS = "(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?"


class Refused(Exception):
    pass


def arm_code_ranges(data, sections, symbols, index):
    """Offset ranges of section `index` that its mapping symbols mark as ARM code."""
    marks = sorted((s["value"], s["name"][:2]) for s in symbols
                   if s["shndx"] == index and re.fullmatch(r"\$[adt](\..*)?", s["name"]))
    size = sections[index]["size"]
    ranges = []
    for i, (start, kind) in enumerate(marks):
        end = marks[i + 1][0] if i + 1 < len(marks) else size
        if kind == "$t":
            raise Refused(f"Thumb code in section {sections[index]['name']}")
        if kind == "$a":
            ranges.append((start, end))
    return ranges


def read_object(data, member):
    """The object's sections and symbols (check_image.py's reader), and per section the
    word offsets that a relocation applies to."""
    elf = Elf(member, data)
    relocated = {}
    for s in elf.sections:
        if s["type"] == SHT_REL:
            for off in range(s["offset"], s["offset"] + s["size"], 8):
                where, = struct.unpack_from("<I", data, off)
                relocated.setdefault(s["info"], set()).add(where & ~3)
    return elf.sections, elf.symbols, relocated


def rewrite_object(data, member):
    """The object with every BX of its ARM code rewritten, and the rewritten sites as
    (section, offset, old word, new word)."""
    sections, symbols, relocated = read_object(data, member)
    out = bytearray(data)
    sites = []
    for index, section in enumerate(sections):
        if not section["flags"] & SHF_EXECINSTR or section["size"] == 0:
            continue
        for start, end in arm_code_ranges(data, sections, symbols, index):
            for off in range(start & ~3, end, 4):
                word, = struct.unpack_from("<I", data, section["offset"] + off)
                if word >> 28 == UNCONDITIONAL:
                    continue
                if word & BX_MASK == BLX_REG_BITS:
                    raise Refused(f"{member}: BLX by register at {section['name']}+{off:#x}, "
                                  "which has no one-instruction ARMv4 form")
                if word & BX_MASK != BX_BITS:
                    continue
                if off in relocated.get(index, ()):
                    raise Refused(f"{member}: a relocation applies to the BX at "
                                  f"{section['name']}+{off:#x}")
                new = (word & CONDITION_AND_RM) | MOV_PC_BITS
                struct.pack_into("<I", out, section["offset"] + off, new)
                sites.append((section["name"], off, word, new))
    return bytes(out), sites


def disassembly(objdump, path):
    """Per member and section, the instruction lines as (offset, word, text)."""
    listing = subprocess.run([objdump, "-d", path], check=True, capture_output=True,
                             text=True).stdout
    lines = {}
    member = section = None
    for line in listing.splitlines():
        m = re.match(r"^(\S+):\s+file format", line)
        if m:
            member = os.path.basename(m.group(1))
            continue
        m = re.match(r"^Disassembly of section (\S+):$", line)
        if m:
            section = m.group(1)
            continue
        m = re.match(r"^\s+([0-9a-f]+):\t([0-9a-f]{8}) \t(.*)$", line)
        if m:
            text = re.sub(r"\s+", " ", m.group(3)).strip()
            lines.setdefault((member, section), []).append((int(m.group(1), 16), int(m.group(2), 16), text))
    return lines


def verify(objdump, before_path, after_path, sites):
    """The copy's disassembly is the input's except at the rewritten sites, which read as
    MOV pc, Rm with the BX's condition and register; no BX or BLX is left."""
    before, after = disassembly(objdump, before_path), disassembly(objdump, after_path)
    expected = {(member, section, off) for member, section, off, _, _ in sites}
    problems = []
    if before.keys() != after.keys():
        problems.append("the copy has other members or sections than the input")
    changed = set()
    for key in before.keys() & after.keys():
        old, new = before[key], after[key]
        if len(old) != len(new):
            problems.append(f"{key[0]} {key[1]}: {len(old)} lines before, {len(new)} after")
            continue
        for (off, word, text), (off2, word2, text2) in zip(old, new):
            if off != off2:
                problems.append(f"{key[0]} {key[1]}: line at {off:#x} moved to {off2:#x}")
            elif (word, text) != (word2, text2):
                changed.add((key[0], key[1], off))
                m_old = re.fullmatch("bx" + CONDITIONS + r" (\w+)", text)
                m_new = re.fullmatch("mov" + CONDITIONS + r" pc, (\w+)", text2)
                if not (m_old and m_new and m_old.groups() == m_new.groups()):
                    problems.append(f"{key[0]} {key[1]}+{off:#x}: '{text}' became '{text2}'")
        for off, _, text in new:
            if re.fullmatch(r"(bx|bxj|blx)" + CONDITIONS, text.split(" ")[0]):
                problems.append(f"{key[0]} {key[1]}+{off:#x}: '{text}' is still there")
    if changed != expected:
        problems.append(f"{len(changed)} lines changed in the disassembly, {len(expected)} words "
                        "rewritten")
    return problems


def main(argv=None):
    p = argparse.ArgumentParser()
    p.add_argument("--ar", required=True)
    p.add_argument("--objdump", required=True)
    p.add_argument("--input", required=True)
    p.add_argument("--output", required=True)
    a = p.parse_args(argv)

    with tempfile.TemporaryDirectory() as work:
        original = os.path.join(work, "original")
        rewritten = os.path.join(work, "rewritten")
        os.mkdir(original)
        os.mkdir(rewritten)
        members = subprocess.run([a.ar, "t", a.input], check=True, capture_output=True,
                                 text=True).stdout.split()
        if len(set(members)) != len(members):
            print(f"{a.input}: members with the same name cannot be extracted one by one",
                  file=sys.stderr)
            return 1
        subprocess.run([a.ar, "x", os.path.abspath(a.input)], check=True, cwd=original)
        sites = []
        try:
            for member in members:
                with open(os.path.join(original, member), "rb") as f:
                    data, member_sites = rewrite_object(f.read(), member)
                with open(os.path.join(rewritten, member), "wb") as f:
                    f.write(data)
                sites += [(member, section, off, old, new) for section, off, old, new in member_sites]
        except Refused as e:
            print(f"{a.input}: {e}", file=sys.stderr)
            return 1
        copy = os.path.join(work, "copy.a")
        subprocess.run([a.ar, "rcsD", copy, *members], check=True, cwd=rewritten)

        problems = verify(a.objdump, a.input, copy, sites)
        if problems:
            print(f"{a.input}: the ARMv4 copy does not disassemble as it should:", file=sys.stderr)
            print("\n".join("  " + p for p in problems), file=sys.stderr)
            return 1
        os.makedirs(os.path.dirname(os.path.abspath(a.output)), exist_ok=True)
        shutil.copyfile(copy, a.output)
    per_member = {}
    for member, *_ in sites:
        per_member[member] = per_member.get(member, 0) + 1
    summary = ", ".join(f"{m} {n}" for m, n in per_member.items()) or "none"
    print(f"{a.output}: {len(sites)} BX rewritten as MOV pc ({summary}), checked by disassembly")
    return 0


if __name__ == "__main__":
    sys.exit(main())
