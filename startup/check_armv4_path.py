#!/usr/bin/env python3
"""Checks that everything the boot-loader path of a linked image runs is ARMv4 ARM code.

    check_armv4_path.py --elf X.elf [--objdump OBJDUMP] [--cxxfilt CXXFILT] [--root NAME]...

The processor table serves ARMv4 cores (StrongARM, FA526: no BX) and ARMv4T cores (ARM720T,
ARM920T: no CLZ), so from boot_entry to the kernel's first instruction nothing newer than
ARMv4 may run: a new compiler, a new routine or a library update that slips in a BX, CLZ,
LDRD, STRD, PLD, BLX, an ARMv5 multiply or anything later must fail the build.

What it walks, in the linked ELF (the image links with --emit-relocs, so references survive):
routines (function symbols) and code tables (object symbols in code: the processor table, the
Hyp vector tables), starting at the roots (default boot_entry). A routine reaches
  - the routine or table that each of its B and BL instructions branches to,
  - what each of its ADR-style `add rX, pc, #imm` / `sub rX, pc, #imm` points to,
  - every routine or table that a relocation inside its extent names (literal words such as
    `.word sym - (anchor + 8)`, global offset table slots such as the decompressor's error
    callback halt_with_message): the assembler keeps relocations against function symbols
    and global symbols named, so these cover every routine whose address is taken; those
    against section symbols point at local data and are not followed,
  - the routine right after it, when its last instruction can fall through.
Every instruction of everything reached is checked, by its encoding, against the ARMv4 ARM
instruction set; words that the mapping symbols mark as data (literal pools, table words) are
not instructions. The image must hold no Thumb code at all: that is what makes the `mov pc,
rN` returns of ARMv4 code the same jumps as `bx rN`.

The walk stops where the code is only reached on cores that have what it uses:
  - the rows of the processor table for cores that identify as ARMv6 or through the CPUID
    scheme (architecture field 7 or 0xF): their slots are not followed;
  - the routines that run only in Hyp mode (HYP_MODE_ONLY); no core before ARMv7 has it;
  - inside routines that every core runs, the few Hyp-mode instructions behind their test
    for Hyp mode (BEHIND_HYP_TEST).

Fails (status 1) naming the routine, the instruction and the chain of routines that reached
it; prints a one-line summary otherwise.
"""

import argparse
import bisect
import os
import shutil
import struct
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_image import SHT_REL, Elf  # noqa: E402

SHF_EXECINSTR = 0x4
STT_OBJECT, STT_FUNC, STT_SECTION = 1, 2, 3

DEFAULT_ROOTS = ("boot_entry",)

# Routines that run only in Hyp mode: reached from the Hyp vector tables, or called only when
# the saved entry status says that the image was entered in Hyp mode.
HYP_MODE_ONLY = {
    "hvc_write_hvbar": "called only when the image was entered in Hyp mode",
    "hvc_run_in_hyp": "called only when the image was entered in Hyp mode",
    "hyp_helper_call": "the Hyp trap entry of hyp_helper_vectors",
    "hyp_mmu_off_then_kernel": "the Hyp-mode hypercall entry of hyp_kernel_vectors",
}

# Newer instructions that routines run by every core hold on their Hyp-mode branch only.
BEHIND_HYP_TEST = {
    "boot_entry": {"eret", "banked msr"},        # the exception return out of Hyp mode
    "setup_hyp_helper": {"isb"},                 # after its test for Hyp mode
    "kernel_entry": {"hvc"},                     # the kernel entry in Hyp mode
}

PROCESSOR_TABLE = "cpu_cache_table"
PROCESSOR_ROW_SIZE = 20
PROCESSOR_ROW_SLOTS = (8, 12, 16)
ARCHITECTURE_FIELD = 0x000F0000
ARMV6_AND_LATER = (0x7, 0xF)

CONDITION_ALWAYS = 0xE
CONDITION_UNCONDITIONAL = 0xF


def newer_instruction(word):
    """None when `word` is an ARMv4 ARM instruction, else (key, what it is)."""
    cond = word >> 28
    if cond == CONDITION_UNCONDITIONAL:
        return unconditional_space(word)
    op = (word >> 25) & 7
    if op == 0b000:
        if word & 0x90 == 0x90:
            return multiply_or_extra_load_store(word)
        if word & 0x01900000 == 0x01000000:
            return miscellaneous(word)
        return None
    if op == 0b001:
        if word & 0x01900000 == 0x01000000:
            if not word & 0x00200000:
                return ("movw", "MOVW or MOVT (ARMv6T2)")
            if (word >> 16) & 0xF == 0:
                return ("hint", "a hint such as NOP, YIELD or WFI (ARMv6K)")
        return None
    if op == 0b011 and word & 0x10:
        return ("media", "a media instruction (ARMv6) or an undefined one")
    if op == 0b110 and word & 0x0FE00000 == 0x0C400000:
        return ("mcrr", "MCRR or MRRC (ARMv5TE)")
    return None


def unconditional_space(word):
    if word & 0xFFFFFFF0 == 0xF57FF060:
        return ("isb", "ISB (ARMv7)")
    if word & 0xFFFFFFF0 in (0xF57FF040, 0xF57FF050):
        return ("barrier", "DSB or DMB (ARMv7)")
    if word & 0xFE000000 == 0xFA000000:
        return ("blx", "BLX (ARMv5)")
    if word & 0xFD70F000 == 0xF550F000:
        return ("pld", "PLD (ARMv5TE)")
    return ("unconditional", "an unconditional instruction (ARMv5 and later)")


def miscellaneous(word):
    if word & 0x0FBF0FFF == 0x010F0000:
        return None                                         # MRS from CPSR or SPSR
    if word & 0x0FB0FFF0 == 0x0120F000:
        return None                                         # MSR to CPSR or SPSR
    if word & 0x0FFFFFF0 == 0x012FFF10:
        return ("bx", "BX (ARMv4T; ARMv4 has none)")
    if word & 0x0FFFFFF0 == 0x012FFF30:
        return ("blx", "BLX (ARMv5)")
    if word & 0x0FFF0FF0 == 0x016F0F10:
        return ("clz", "CLZ (ARMv5)")
    if word & 0x0FFFFFFF == 0x0160006E:
        return ("eret", "ERET (Virtualization Extensions)")
    if word & 0x0FF000F0 == 0x01400070:
        return ("hvc", "HVC (Virtualization Extensions)")
    if word & 0x0FF000F0 == 0x01200070:
        return ("bkpt", "BKPT (ARMv5)")
    if word & 0x0FB00EF0 == 0x01000200 or word & 0x0FB00EF0 == 0x01200200:
        return ("banked msr", "MRS or MSR of a banked register (Virtualization Extensions)")
    if word & 0x0F900FF0 == 0x01000050:
        return ("qadd", "a saturating add or subtract (ARMv5TE)")
    if word & 0x90 == 0x80:
        return ("dsp multiply", "an ARMv5TE multiply (SMULxy, SMLAxy, SMULWy, ...)")
    return ("misc", "an instruction newer than ARMv4")


def multiply_or_extra_load_store(word):
    rd_hi, rd_lo, rm = (word >> 16) & 0xF, (word >> 12) & 0xF, word & 0xF
    if word & 0x60 == 0:
        if word & 0x0F000000 == 0:
            kind = (word >> 21) & 7
            if kind in (0b010, 0b011):
                return ("multiply", "UMAAL or MLS (ARMv6)")
            if kind in (0b000, 0b001) and rd_hi == rm:
                return ("multiply registers", "MUL or MLA with Rd = Rm (unpredictable before ARMv6)")
            if kind >= 0b100 and len({rd_hi, rd_lo, rm}) < 3:
                return ("multiply registers",
                        "a long multiply with RdHi, RdLo and Rm not all different "
                        "(unpredictable before ARMv6)")
            return None
        if word & 0x0FB00FF0 == 0x01000090:
            return None                                     # SWP, SWPB
        return ("exclusive", "an exclusive load or store (ARMv6)")
    load = word & 0x00100000
    if not load and word & 0x40:
        return ("ldrd", "LDRD or STRD (ARMv5TE)")
    if not word & 0x01000000 and word & 0x00200000:
        return ("unprivileged halfword", "LDRHT, STRHT, LDRSBT or LDRSHT (ARMv6T2)")
    if not word & 0x00400000 and word & 0xF00:
        return ("undefined", "an undefined halfword or signed load or store")
    return None


def writes_pc_always(word):
    """The instruction leaves no way to the next one (an unconditional branch, return or jump)."""
    if word >> 28 != CONDITION_ALWAYS:
        return False
    op = (word >> 25) & 7
    if op == 0b101:
        return not word & 0x01000000                       # B, not BL
    if op in (0b000, 0b001):
        if word & 0x0FFFFFF0 == 0x012FFF10:
            return True                                     # BX
        opcode = (word >> 21) & 0xF
        is_test = 0b1000 <= opcode <= 0b1011
        is_register_special = op == 0b000 and word & 0x90 == 0x90
        return not is_test and not is_register_special and (word >> 12) & 0xF == 15
    if op in (0b010, 0b011):
        return bool(word & 0x00100000) and (word >> 12) & 0xF == 15
    if op == 0b100:
        return bool(word & 0x00100000) and bool(word & 0x8000)
    return False


def is_call(word):
    return word >> 28 != CONDITION_UNCONDITIONAL and word & 0x0F000000 == 0x0B000000


def branch_target(address, word):
    """The target of a B or BL at address, or None."""
    if word >> 28 == CONDITION_UNCONDITIONAL or (word >> 25) & 7 != 0b101:
        return None
    offset = word & 0xFFFFFF
    if offset & 0x800000:
        offset -= 0x1000000
    return (address + 8 + 4 * offset) & 0xFFFFFFFF


def pc_relative_address(address, word):
    """The address that an ADR-style `add/sub rX, pc, #imm` forms, or None."""
    if word >> 28 == CONDITION_UNCONDITIONAL or (word >> 25) & 7 != 0b001:
        return None
    if (word >> 16) & 0xF != 15:
        return None
    opcode = (word >> 21) & 0xF
    rotate, imm = 2 * ((word >> 8) & 0xF), word & 0xFF
    value = ((imm >> rotate) | (imm << (32 - rotate))) & 0xFFFFFFFF if rotate else imm
    if opcode == 0b0100:
        return (address + 8 + value) & 0xFFFFFFFF
    if opcode == 0b0010:
        return (address + 8 - value) & 0xFFFFFFFF
    return None


class Image:
    def __init__(self, path):
        self.elf = Elf(path)
        elf = self.elf
        executable = {i for i, s in enumerate(elf.sections) if s["flags"] & SHF_EXECINSTR}
        self.routines = {}
        self.mapping = []
        for s in elf.symbols:
            kind = s["info"] & 0xF
            if s["shndx"] not in executable:
                continue
            if s["name"][:2] in ("$a", "$d", "$t"):
                self.mapping.append((s["value"], s["name"][1]))
            elif kind in (STT_FUNC, STT_OBJECT) and s["size"] > 0 and s["name"]:
                self.routines.setdefault(s["value"], dict(name=s["name"], start=s["value"],
                                                          end=s["value"] + s["size"], kind=kind))
        # Stable: of two mapping symbols at one address, the later one in the table counts.
        self.mapping.sort(key=lambda m: m[0])
        self.starts = sorted(self.routines)
        self.references = {}
        symtab_symbols = elf.symbols
        for rel in elf.sections:
            if rel["type"] != SHT_REL or rel["info"] not in executable:
                continue
            for off in range(rel["offset"], rel["offset"] + rel["size"], 8):
                where, info = struct.unpack_from("<II", elf.data, off)
                sym = symtab_symbols[info >> 8]
                if (sym["info"] & 0xF) == STT_SECTION or sym["shndx"] not in executable:
                    continue
                self.references.setdefault(where, set()).add(sym["value"])

    def by_name(self, name):
        for r in self.routines.values():
            if r["name"] == name:
                return r
        return None

    def containing(self, address):
        """The routine or code table whose extent holds address, or None."""
        below = bisect.bisect_right(self.starts, address)
        if below == 0:
            return None
        r = self.routines[self.starts[below - 1]]
        return r if address < r["end"] else None

    def is_code(self, address):
        """Whether the last mapping symbol at or below address marks ARM code."""
        below = bisect.bisect_right(self.mapping, address, key=lambda m: m[0])
        return self.mapping[below - 1][1] == "a" if below else False

    def word(self, address):
        return self.elf.word(address)

    def thumb_code(self):
        return [address for address, kind in self.mapping if kind == "t"]


def processor_table_skips(image):
    """Slot addresses of the processor table rows that only ARMv6 and later cores match."""
    table = image.by_name(PROCESSOR_TABLE)
    skipped = set()
    if table is None:
        return skipped
    for row in range(table["start"], table["end"], PROCESSOR_ROW_SIZE):
        value, mask = image.word(row), image.word(row + 4)
        if mask & ARCHITECTURE_FIELD == ARCHITECTURE_FIELD and \
                (value & ARCHITECTURE_FIELD) >> 16 in ARMV6_AND_LATER:
            skipped.update(row + slot for slot in PROCESSOR_ROW_SLOTS)
    return skipped


def walk(image, roots):
    """Reached routines (start -> parent start) and the problems found on the way."""
    skipped_slots = processor_table_skips(image)
    parent = {}
    problems = []
    queue = []
    # A routine that ends in a call may run on into the next one (the start-up assembly does),
    # or it ends in a call that never returns (compiled code does). Those next routines are
    # taken last, so that the chains printed go the way the code really runs where they can.
    after_calls = []
    for name in roots:
        r = image.by_name(name)
        if r is None:
            problems.append((None, f"root {name} is not in the image"))
            continue
        parent[r["start"]] = None
        queue.append(r)

    def reach(target, source, why):
        r = image.containing(target)
        if r is None:
            # Data outside any symbol (strings, the payload) is no concern; code is.
            if why == "branch to" or image.is_code(target):
                problems.append((source, f"{why} {target:#x}, which lies in no routine"))
            return
        if r["name"] in HYP_MODE_ONLY or r["start"] in parent:
            return
        parent[r["start"]] = source["start"]
        queue.append(r)

    while queue:
        r = queue.pop(0)
        last_code = None
        for address in range(r["start"] & ~3, r["end"], 4):
            if not image.is_code(address) or address in skipped_slots:
                continue
            last_code = address
            word = image.word(address)
            newer = newer_instruction(word)
            if newer and newer[0] not in BEHIND_HYP_TEST.get(r["name"], ()):
                problems.append((r, newer[1], address, word))
            target = branch_target(address, word)
            if target is not None and not r["start"] <= target < r["end"]:
                reach(target, r, "branch to")
            pointed = pc_relative_address(address, word)
            if pointed is not None and not r["start"] <= pointed < r["end"]:
                reach(pointed, r, "address of")
        for address in range(r["start"] & ~3, r["end"], 4):
            if address in skipped_slots:
                continue
            for target in image.references.get(address, ()):
                if not r["start"] <= target < r["end"]:
                    reach(target, r, "reference to")
        if r["kind"] == STT_FUNC and last_code is not None and not writes_pc_always(image.word(last_code)):
            following = image.routines.get(r["end"])
            if following is None:
                problems.append((r, f"its last instruction falls through past its end ({r['end']:#x})"))
            elif following["name"] not in HYP_MODE_ONLY:
                if is_call(image.word(last_code)):
                    after_calls.append((following, r))
                elif following["start"] not in parent:
                    parent[following["start"]] = r["start"]
                    queue.append(following)
        while not queue and after_calls:
            following, source = after_calls.pop(0)
            if following["start"] not in parent:
                parent[following["start"]] = source["start"]
                queue.append(following)
    return parent, problems


def chain(image, parent, start, pretty):
    names = []
    while start is not None:
        name = image.routines[start]["name"]
        names.append(pretty.get(name, name))
        start = parent[start]
    return " > ".join(reversed(names))


def instruction_text(objdump, elf, address):
    if not objdump:
        return ""
    out = subprocess.run([objdump, "-d", f"--start-address={address:#x}",
                          f"--stop-address={address + 4:#x}", elf],
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        fields = line.split("\t")
        if len(fields) >= 3 and fields[0].strip() == f"{address:x}:":
            return " ".join(f.strip() for f in fields[2:]).split(";")[0].split("@")[0].strip()
    return ""


def demangle(cxxfilt, names):
    if not cxxfilt or not names:
        return {}
    out = subprocess.run([cxxfilt, "--no-params"], input="\n".join(names), capture_output=True, text=True).stdout
    return dict(zip(names, out.splitlines()))


def main(argv=None):
    p = argparse.ArgumentParser()
    p.add_argument("--elf", required=True)
    p.add_argument("--objdump", default=shutil.which("arm-none-eabi-objdump"))
    p.add_argument("--cxxfilt", default=shutil.which("arm-none-eabi-c++filt"))
    p.add_argument("--root", action="append", help="where the walk starts (default boot_entry)")
    a = p.parse_args(argv)

    image = Image(a.elf)
    roots = a.root or DEFAULT_ROOTS
    parent, problems = walk(image, roots)
    for address in image.thumb_code():
        problems.append((image.containing(address), f"Thumb code at {address:#x}"))

    if not problems:
        reached = [image.routines[s] for s in parent]
        instructions = sum(1 for r in reached for x in range(r["start"] & ~3, r["end"], 4)
                           if image.is_code(x))
        print(f"{a.elf}: ARMv4 code wherever {' and '.join(roots)} leads: {len(reached)} routines "
              f"and tables, {instructions} instructions")
        return 0

    names = demangle(a.cxxfilt, sorted({image.routines[s]["name"] for s in parent}))
    print(f"{a.elf}: code newer than ARMv4 where {' and '.join(roots)} leads:", file=sys.stderr)
    for problem in problems:
        routine, what = problem[0], problem[1]
        if routine is None:
            print(f"  {what}", file=sys.stderr)
            continue
        name = names.get(routine["name"], routine["name"])
        if len(problem) == 4:
            address, word = problem[2], problem[3]
            text = instruction_text(a.objdump, a.elf, address)
            print(f"  {name}+{address - routine['start']:#x} ({address:#x}): {word:08x} {text}: "
                  f"{what}", file=sys.stderr)
        else:
            print(f"  {name}: {what}", file=sys.stderr)
        path = chain(image, parent, routine["start"], names) if routine["start"] in parent else ""
        if path:
            print(f"      reached: {path}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
