#!/usr/bin/env python3
"""Checks a linked boot image and writes its file.

The image runs wherever it was loaded: a boot loader copies it anywhere, and the UEFI firmware
loads it anywhere and applies no relocations. The only words holding link-time addresses that
the start-up stage corrects are the global offset table's (and it reads the first five words of
startup_address_table knowing they are link addresses). So the link (made with --emit-relocs)
must hold no absolute relocation anywhere else in loaded memory, apart from the header fields
and the extension table, which are image offsets for loaders and firmware. The global offset
table must hold exactly the expected objects.

    check_image.py --elf X.elf --raw X.raw --out X.img --got NAME,NAME,...

X.raw is `objcopy -O binary` of X.elf; X.img is it padded to image_end.
"""

import argparse
import struct
import sys

SHT_SYMTAB = 2
SHT_REL = 9
SHF_ALLOC = 0x2
SHN_UNDEF = 0

# ARM relocation types that produce an address independent of the load address: relative to
# the place, to the GOT base, or a GOT slot offset, plus markers that change no bytes.
POSITION_INDEPENDENT = {
    0,   # R_ARM_NONE
    1,   # R_ARM_PC24
    3,   # R_ARM_REL32
    4,   # R_ARM_LDR_PC_G0
    10,  # R_ARM_THM_CALL
    11,  # R_ARM_THM_PC8
    24,  # R_ARM_GOTOFF32
    25,  # R_ARM_BASE_PREL
    26,  # R_ARM_GOT_BREL
    27,  # R_ARM_PLT32
    28,  # R_ARM_CALL
    29,  # R_ARM_JUMP24
    30,  # R_ARM_THM_JUMP24
    40,  # R_ARM_V4BX
    42,  # R_ARM_PREL31
    45,  # R_ARM_MOVW_PREL_NC
    46,  # R_ARM_MOVT_PREL
    49,  # R_ARM_THM_MOVW_PREL_NC
    50,  # R_ARM_THM_MOVT_PREL
    51,  # R_ARM_THM_JUMP19
    52,  # R_ARM_THM_JUMP6
    53,  # R_ARM_THM_ALU_PREL_11_0
    54,  # R_ARM_THM_PC12
    56,  # R_ARM_REL32_NOI
    *range(57, 70),  # R_ARM_ALU_PC_G*, R_ARM_LDR_PC_G*, R_ARM_LDRS_PC_G*, R_ARM_LDC_PC_G*
    96,  # R_ARM_GOT_PREL
    97,  # R_ARM_GOT_BREL12
    98,  # R_ARM_GOTOFF12
    102,  # R_ARM_THM_JUMP11
    103,  # R_ARM_THM_JUMP8
}


class Elf:
    """The sections and symbols of an ELF32 file, read from `path`, or from `data` when given
    (`path` then only names it in messages)."""

    def __init__(self, path, data=None):
        if data is None:
            with open(path, "rb") as f:
                data = f.read()
        self.data = data
        d = self.data
        if d[:4] != b"\x7fELF" or d[4] != 1 or d[5] != 1:
            raise SystemExit(f"{path}: not a little-endian ELF32 file")
        shoff, = struct.unpack_from("<I", d, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", d, 0x2E)
        self.sections = []
        for i in range(shnum):
            f = struct.unpack_from("<10I", d, shoff + i * shentsize)
            self.sections.append(dict(name_off=f[0], type=f[1], flags=f[2], addr=f[3],
                                      offset=f[4], size=f[5], link=f[6], info=f[7],
                                      entsize=f[9]))
        strtab = self.sections[shstrndx]
        for s in self.sections:
            s["name"] = self._string(strtab, s["name_off"])
        self.symbols = []
        for s in self.sections:
            if s["type"] != SHT_SYMTAB:
                continue
            names = self.sections[s["link"]]
            for off in range(s["offset"], s["offset"] + s["size"], 16):
                name_off, value, size, info, _, shndx = struct.unpack_from("<IIIBBH", d, off)
                self.symbols.append(dict(name=self._string(names, name_off), value=value,
                                         size=size, info=info, shndx=shndx))

    def _string(self, table, off):
        start = table["offset"] + off
        return self.data[start:self.data.index(b"\0", start)].decode()

    def symbol(self, name):
        for s in self.symbols:
            if s["name"] == name and s["shndx"] != SHN_UNDEF:
                return s
        return None

    def address(self, name):
        s = self.symbol(name)
        if s is None:
            raise SystemExit(f"check_image: symbol {name} missing from the link")
        return s["value"]

    def word(self, address):
        for s in self.sections:
            if s["flags"] & SHF_ALLOC and s["type"] != 8 and s["addr"] <= address < s["addr"] + s["size"]:
                return struct.unpack_from("<I", self.data, s["offset"] + address - s["addr"])[0]
        raise SystemExit(f"check_image: address {address:#x} is in no loaded section")

    def function_at(self, address):
        best = None
        for s in self.symbols:
            if s["name"] and s["shndx"] != SHN_UNDEF and s["value"] <= address and (s["info"] & 0xF) in (1, 2):
                if best is None or s["value"] > best["value"]:
                    best = s
        return best["name"] if best else "?"


def check_relocations(elf):
    """Absolute relocations may only fill header fields, the extension table and the link
    addresses of startup_address_table (words 1 to 5)."""
    allowed = [(0, elf.address("code_section_start"), "header block")]
    table = elf.symbol("extension_table")
    allowed.append((table["value"], table["value"] + table["size"], "extension_table"))
    sat = elf.address("startup_address_table")
    allowed.append((sat, sat + 5 * 4, "startup_address_table words 1-5"))

    symtab = next(s for s in elf.sections if s["type"] == SHT_SYMTAB)
    problems = []
    for rel in elf.sections:
        if rel["type"] != SHT_REL:
            continue
        target = elf.sections[rel["info"]]
        if not target["flags"] & SHF_ALLOC:
            continue
        for off in range(rel["offset"], rel["offset"] + rel["size"], 8):
            where, info = struct.unpack_from("<II", elf.data, off)
            kind, sym_index = info & 0xFF, info >> 8
            if kind in POSITION_INDEPENDENT:
                continue
            if any(lo <= where < hi for lo, hi, _ in allowed):
                continue
            sym_off = symtab["offset"] + sym_index * 16
            name_off, = struct.unpack_from("<I", elf.data, sym_off)
            shndx, = struct.unpack_from("<H", elf.data, sym_off + 14)
            name = elf._string(elf.sections[symtab["link"]], name_off)
            if not name and shndx < len(elf.sections):
                name = elf.sections[shndx]["name"]
            problems.append(f"  {where:#010x} in {elf.function_at(where)}: relocation type {kind} "
                            f"against {name or '?'}")
    return problems


def check_got(elf, expected):
    """Every word of the global offset table must be the link address of one expected object,
    and every expected object must have its word."""
    start, end = elf.address("global_offset_table"), elf.address("global_offset_table_end")
    words = [elf.word(a) for a in range(start, end, 4)]
    problems = []
    claimed = {}
    for name in expected:
        value = elf.address(name)
        matches = [i for i, w in enumerate(words) if w == value and i not in claimed]
        if not matches:
            problems.append(f"  no global_offset_table word for {name} ({value:#x})")
            continue
        claimed[matches[0]] = name
    for i, w in enumerate(words):
        if i not in claimed:
            problems.append(f"  unexpected global_offset_table word {i + 1}: {w:#x} "
                            f"({elf.function_at(w)})")
    return words, claimed, problems


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--elf", required=True)
    p.add_argument("--raw", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--got", default="", help="comma-separated objects the GOT must hold")
    a = p.parse_args()

    elf = Elf(a.elf)
    expected = [n for n in a.got.split(",") if n]
    problems = check_relocations(elf)
    if problems:
        print(f"{a.elf}: absolute address words that nothing corrects:", file=sys.stderr)
        print("\n".join(problems), file=sys.stderr)
    words, claimed, got_problems = check_got(elf, expected)
    if got_problems:
        print(f"{a.elf}: global_offset_table ({len(words)} words, expected {len(expected)}):",
              file=sys.stderr)
        print("\n".join(got_problems), file=sys.stderr)
    if problems or got_problems:
        return 1

    image_end = elf.address("image_end")
    with open(a.raw, "rb") as f:
        raw = f.read()
    if len(raw) > image_end:
        print(f"{a.raw}: {len(raw)} bytes, more than image_end {image_end:#x}", file=sys.stderr)
        return 1
    with open(a.out, "wb") as f:
        f.write(raw + bytes(image_end - len(raw)))

    data = image_end - elf.address("data_section_start")
    bss = elf.address("bss_end") - elf.address("bss_start")
    print(f"{a.out}: {elf.address('payload'):#x} bytes before the payload (headers, code, "
          f"read-only data), .data {data:#x} bytes, zero-filled area {bss:#x} bytes, "
          f"file {image_end:#x} bytes, {len(words)} global_offset_table words")
    return 0


if __name__ == "__main__":
    sys.exit(main())
