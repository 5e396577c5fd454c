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
  - what each PC-relative literal points to: `ldr rX, [pc, #imm]` of a word W, then
    `add rY, pc, rX` at anchor A with rX unchanged in between, give A + 8 + W (the start-up
    stage's adr_far and every `.word sym - (anchor + 8)`); computed from the word's value, so
    also where the assembler resolved the difference and left no relocation,
  - every routine or table that a relocation inside its extent names (literal words, global
    offset table slots such as the decompressor's error callback halt_with_message); those
    against section symbols point at local data and are not followed,
  - the routine right after it, when its last instruction can go on past its end.
Every instruction of everything reached is checked, by its encoding, against the ARMv4 ARM
instruction set; words that the mapping symbols mark as data (literal pools, table words) are
not instructions. So the mapping symbols must be there: an executable section with contents
but none, a routine that is reached but begins with data, or a walk that finds no instruction
at all fails. The image must hold no Thumb code at all: that is what makes the `mov pc, rN`
returns of ARMv4 code the same jumps as `bx rN`.

Code must not run into data. An instruction that can go on to the next word (anything but an
unconditional branch, return or jump; an indirect call, `mov lr, pc` and then a jump, comes
back) must be followed by code: an instruction of its routine or, last in it, the start of
the next routine. The one exception is an unconditional call of a routine that never returns
(no path in it leads to a write of the PC other than a branch or a jump table, to a branch
out to a routine that returns, or past its end into one): compiled code ends with such a call
of a noreturn function, followed by a literal pool or the next function. A branch into data
is refused too.

The walk stops where the code is only reached on cores that have what it uses:
  - the rows of the processor table for cores that identify as ARMv6 or through the CPUID
    scheme (architecture field 7 or 0xF): their slots are not followed;
  - the Hyp path: code that runs only when the image was entered in Hyp mode, which only
    cores with the Virtualization Extensions have. The assembly marks it with the macros of
    startup/hyp_path.inc, which record address ranges in the section .hyp_path (not loaded;
    a mark changes no code byte):
      * `hyp_path_only name`: a routine or code table that runs only on the Hyp path (the Hyp
        vector tables, what they lead to, the hypercall wrappers). It is not walked, and only
        a Hyp-path stretch may branch to it, take its address or run on into it.
      * `hyp_path_begin` ... `hyp_path_end`: a stretch of a routine that runs only on the Hyp
        path; any instruction may stand in it. It lies behind the test that chooses it: the
        two instructions right before its first one are `cmp` or `teq` of a register Rt with
        #0x1a (Hyp mode), then a branch or return on NE; going back from the test, the first
        instruction that writes Rt is `and Rt, Rs, #0x1f`, and before that the first that
        writes Rs is `mrs Rs, cpsr` or `mrs Rs, spsr`, all three unconditional, in
        straight-line code (no data, call or jump in between). Nothing the walk reaches
        branches to, or takes the address of, a place in the stretch from outside it, or a
        place after that `mrs` and before the stretch. So the stretch runs exactly when the
        mode that `mrs` read is Hyp mode.

Fails (status 1) naming the routine, the instruction and the chain of routines that reached
it; prints a one-line summary otherwise.
"""

import argparse
import bisect
import os
import re
import shutil
import struct
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_image import SHF_ALLOC, SHT_REL, Elf  # noqa: E402

SHT_PROGBITS = 1
SHF_EXECINSTR = 0x4
STT_OBJECT, STT_FUNC, STT_SECTION = 1, 2, 3

DEFAULT_ROOTS = ("boot_entry",)

# The marks of startup/hyp_path.inc: records of three words (kind, start, end).
HYP_PATH_SECTION = ".hyp_path"
HYP_PATH_RECORD = 12
MARK_STRETCH, MARK_ONLY = 1, 2

MODE_MASK = 0x1F
MODE_HYP = 0x1A

PROCESSOR_TABLE = "cpu_cache_table"
# The row's geometry comes from the layout header (--layout-header), where the assembly takes it.
ROW_SIZE_MACRO = "KELVO_CPU_CACHE_ROW_SIZE"
ROW_SLOT_MACROS = ("KELVO_CPU_CACHE_ENABLE_SLOT", "KELVO_CPU_CACHE_DISABLE_SLOT",
                   "KELVO_CPU_CACHE_FLUSH_SLOT")
ARCHITECTURE_FIELD = 0x000F0000
ARMV6_AND_LATER = (0x7, 0xF)

CONDITION_NE = 0x1
CONDITION_ALWAYS = 0xE
CONDITION_UNCONDITIONAL = 0xF
PC, LR = 15, 14
CALL_CLOBBERED = {0, 1, 2, 3, 12, LR}   # what a call may change, under the procedure-call standard
MOV_LR_PC = 0xE1A0E00F
OPCODE_AND, OPCODE_ADD, OPCODE_TEQ, OPCODE_CMP = 0b0000, 0b0100, 0b1001, 0b1010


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
    if is_eret(word):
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


def is_eret(word):
    return word >> 28 != CONDITION_UNCONDITIONAL and word & 0x0FFFFFFF == 0x0160006E


def is_branch(word):
    """B, not BL: the way on is the target alone."""
    return word >> 28 != CONDITION_UNCONDITIONAL and word & 0x0F000000 == 0x0A000000


def is_call(word):
    return word >> 28 != CONDITION_UNCONDITIONAL and word & 0x0F000000 == 0x0B000000


def writes_pc(word):
    """When its condition holds, the instruction goes elsewhere and not on to the next word: a
    branch, a return, a jump or an exception return (BL returns, so it does not count)."""
    if word >> 28 == CONDITION_UNCONDITIONAL:
        return False
    op = (word >> 25) & 7
    if op == 0b101:
        return is_branch(word)
    if op in (0b000, 0b001):
        if word & 0x0FFFFFF0 == 0x012FFF10 or is_eret(word):
            return True                                     # BX, ERET
        opcode = (word >> 21) & 0xF
        is_test = 0b1000 <= opcode <= 0b1011
        is_register_special = op == 0b000 and word & 0x90 == 0x90
        return not is_test and not is_register_special and (word >> 12) & 0xF == PC
    if op in (0b010, 0b011):
        return bool(word & 0x00100000) and (word >> 12) & 0xF == PC
    if op == 0b100:
        return bool(word & 0x00100000) and bool(word & 0x8000)
    return False


def writes_pc_always(word):
    """The instruction leaves no way to the next one (an unconditional branch, return or jump)."""
    return word >> 28 == CONDITION_ALWAYS and writes_pc(word)


def is_jump_table(word):
    """`add pc, pc, rX, ...`: a jump to a branch table that follows in the same routine."""
    return (word >> 25) & 7 == 0b000 and (word >> 21) & 0xF == OPCODE_ADD and \
        (word >> 16) & 0xF == PC and (word >> 12) & 0xF == PC


def written_registers(word):
    """The registers that the instruction may write (a superset; a call writes what the
    procedure-call standard lets a callee change)."""
    cond, op = word >> 28, (word >> 25) & 7
    rn, rd = (word >> 16) & 0xF, (word >> 12) & 0xF
    if cond == CONDITION_UNCONDITIONAL:
        return CALL_CLOBBERED if word & 0xFE000000 == 0xFA000000 else set()
    if op in (0b000, 0b001):
        if op == 0b000 and word & 0x90 == 0x90:
            if word & 0x60 == 0:
                if word & 0x0F800000 == 0x00800000:
                    return {rn, rd}                         # long multiply: RdHi, RdLo
                return {rn} if word & 0x0F000000 == 0 else {rd}   # multiply; SWP, exclusives
            written = {rd, rd + 1} if word & 0x00100000 or word & 0x40 else set()
            if word & 0x00200000 or not word & 0x01000000:
                written.add(rn)                             # write-back
            return written
        if 0b1000 <= (word >> 21) & 0xF <= 0b1011 and word & 0x00100000:
            return set()                                    # TST, TEQ, CMP, CMN
        if word & 0x0FB000F0 == 0x01200000 or word & 0x0FB00000 == 0x03200000:
            return set()                                    # MSR, hints
        if word & 0x0FFFFFF0 == 0x012FFF30:
            return CALL_CLOBBERED | {PC}                    # BLX register
        if word & 0x01900000 == 0x01000000:
            return {rn, rd, PC}                             # the rest: BX, MRS, CLZ, MOVW, ...
        return {rd}
    if op in (0b010, 0b011):
        written = {rd} if word & 0x00100000 else set()
        if op == 0b011 and word & 0x10:
            return {rd, rn}                                 # media instructions
        if word & 0x00200000 or not word & 0x01000000:
            written.add(rn)
        return written
    if op == 0b100:
        written = {r for r in range(16) if word & (1 << r)} if word & 0x00100000 else set()
        return written | ({rn} if word & 0x00200000 else set())
    if op == 0b101:
        return CALL_CLOBBERED if word & 0x01000000 else set()
    if op == 0b110:
        if word & 0x0FE00000 == 0x0C400000:
            return {rn, rd}                                 # MRRC (and MCRR)
        return {rn} if word & 0x00200000 else set()
    if word & 0x0F000000 == 0x0F000000:
        return {0}                                          # SVC: a monitor's answer in r0
    return {rd} if word & 0x00100010 == 0x00100010 else set()   # MRC


def branch_target(address, word):
    """The target of a B or BL at address, or None."""
    if word >> 28 == CONDITION_UNCONDITIONAL or (word >> 25) & 7 != 0b101:
        return None
    offset = word & 0xFFFFFF
    if offset & 0x800000:
        offset -= 0x1000000
    return (address + 8 + 4 * offset) & 0xFFFFFFFF


def immediate(word):
    rotate, imm = 2 * ((word >> 8) & 0xF), word & 0xFF
    return ((imm >> rotate) | (imm << (32 - rotate))) & 0xFFFFFFFF if rotate else imm


def pc_relative_address(address, word):
    """The address that an ADR-style `add/sub rX, pc, #imm` forms, or None."""
    if word >> 28 == CONDITION_UNCONDITIONAL or (word >> 25) & 7 != 0b001:
        return None
    if (word >> 16) & 0xF != PC:
        return None
    opcode = (word >> 21) & 0xF
    if opcode == 0b0100:
        return (address + 8 + immediate(word)) & 0xFFFFFFFF
    if opcode == 0b0010:
        return (address + 8 - immediate(word)) & 0xFFFFFFFF
    return None


def pc_relative_literal(address, word):
    """(rX, address of the word) for `ldr rX, [pc, #+-imm]`, or None."""
    if word >> 28 == CONDITION_UNCONDITIONAL or word & 0x0F7F0000 != 0x051F0000:
        return None
    offset = word & 0xFFF
    return (word >> 12) & 0xF, address + 8 + (offset if word & 0x00800000 else -offset)


def pc_plus_register(word):
    """rX for `add rY, pc, rX` or `add rY, rX, pc` (no shift), or None."""
    if word >> 28 == CONDITION_UNCONDITIONAL or word & 0x0FE00FF0 != 0x00800000:
        return None
    rn, rm = (word >> 16) & 0xF, word & 0xF
    if rn == PC and rm != PC:
        return rm
    if rm == PC and rn != PC:
        return rn
    return None


def immediate_operation(word, opcode):
    """(Rn, Rd, value) for an unconditional data-processing instruction `opcode` with an
    immediate operand, or None."""
    if word >> 28 != CONDITION_ALWAYS or (word >> 25) & 7 != 0b001 or (word >> 21) & 0xF != opcode:
        return None
    return (word >> 16) & 0xF, (word >> 12) & 0xF, immediate(word)


def status_read(word):
    """Rd for an unconditional `mrs Rd, cpsr` or `mrs Rd, spsr`, or None."""
    if word >> 28 != CONDITION_ALWAYS or word & 0x0FBF0FFF != 0x010F0000:
        return None
    return (word >> 12) & 0xF


class Image:
    def __init__(self, path):
        self.elf = Elf(path)
        elf = self.elf
        executable = {i for i, s in enumerate(elf.sections) if s["flags"] & SHF_EXECINSTR}
        self.code_sections = sorted(
            (s["addr"], s["addr"] + s["size"], i) for i, s in enumerate(elf.sections)
            if i in executable and s["flags"] & SHF_ALLOC and s["type"] == SHT_PROGBITS and s["size"])
        self.routines = {}
        self.mapping = []
        for s in elf.symbols:
            kind = s["info"] & 0xF
            if s["shndx"] not in executable:
                continue
            if s["name"][:2] in ("$a", "$d", "$t"):
                self.mapping.append((s["value"], s["name"][1], s["shndx"]))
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
        self.stretches, self.hyp_path_only, self.mark_problems = self._hyp_path_marks()

    def _hyp_path_marks(self):
        stretches, only, problems = [], set(), []
        for s in self.elf.sections:
            if s["name"] != HYP_PATH_SECTION:
                continue
            if s["size"] % HYP_PATH_RECORD:
                problems.append(f"{HYP_PATH_SECTION} holds {s['size']} bytes, not whole marks")
            for off in range(s["offset"], s["offset"] + s["size"] - HYP_PATH_RECORD + 1, HYP_PATH_RECORD):
                kind, start, end = struct.unpack_from("<III", self.elf.data, off)
                if kind == MARK_STRETCH:
                    r = self.containing(start)
                    if r is None or not start < end <= r["end"]:
                        problems.append(f"the Hyp-path stretch {start:#x}-{end:#x} does not lie "
                                        "within one routine")
                    else:
                        stretches.append((start, end))
                elif kind == MARK_ONLY and start in self.routines:
                    only.add(start)
                elif kind == MARK_ONLY:
                    problems.append(f"hyp_path_only at {start:#x} names no routine or table")
                else:
                    problems.append(f"{HYP_PATH_SECTION} holds a mark of unknown kind {kind}")
        stretches.sort()
        return stretches, only, problems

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

    def stretch_at(self, address):
        """The Hyp-path stretch (start, end) that holds address, or None."""
        below = bisect.bisect_right(self.stretches, (address, 0xFFFFFFFF))
        if below == 0:
            return None
        stretch = self.stretches[below - 1]
        return stretch if address < stretch[1] else None

    def mapping_at(self, address):
        """'a', 'd' or 't' as the last mapping symbol at or below address in the executable
        section that holds it says; None outside those sections or before their first one."""
        below = bisect.bisect_right(self.code_sections, (address, 0xFFFFFFFF, 0))
        if below == 0 or address >= self.code_sections[below - 1][1]:
            return None
        section = self.code_sections[below - 1][2]
        below = bisect.bisect_right(self.mapping, address, key=lambda m: m[0])
        while below and self.mapping[below - 1][2] != section:
            below -= 1
        return self.mapping[below - 1][1] if below else None

    def is_code(self, address):
        return self.mapping_at(address) == "a"

    def unmapped_sections(self):
        """Executable sections with contents that no mapping symbol describes."""
        mapped = {m[2] for m in self.mapping}
        return [self.elf.sections[i]["name"] for _, _, i in self.code_sections if i not in mapped]

    def code_words(self, r, skipped=frozenset()):
        return [a for a in range(r["start"] & ~3, r["end"], 4) if self.is_code(a) and a not in skipped]

    def word(self, address):
        return self.elf.word(address)

    def leaves(self, address):
        """The instruction at address never goes on to the next word (an indirect call, made
        with `mov lr, pc` right before the jump, does)."""
        word = self.word(address)
        if not writes_pc_always(word):
            return False
        return is_branch(word) or not self.is_code(address - 4) or self.word(address - 4) != MOV_LR_PC

    def thumb_code(self):
        return [address for address, kind, _ in self.mapping if kind == "t"]


def references(image, r, skipped=frozenset()):
    """(place, target, how) for every branch, address and relocation in routine or table r."""
    found = []
    literal = {}                      # register -> the word a PC-relative literal load gave it
    for address in image.code_words(r, skipped):
        word = image.word(address)
        target = branch_target(address, word)
        if target is not None:
            found.append((address, target, "branch to"))
        pointed = pc_relative_address(address, word)
        if pointed is not None:
            found.append((address, pointed, "address of"))
        register = pc_plus_register(word)
        if register in literal:
            found.append((address, (address + 8 + literal[register]) & 0xFFFFFFFF, "address of"))
        for written in written_registers(word):
            literal.pop(written, None)
        load = pc_relative_literal(address, word)
        if load is not None and image.mapping_at(load[1]) == "d":
            literal[load[0]] = image.word(load[1])
        if writes_pc_always(word):
            literal.clear()
    seen = {(place, target) for place, target, _ in found}
    for address in range(r["start"] & ~3, r["end"], 4):
        if address not in skipped:
            found.extend((address, target, "reference to") for target in image.references.get(address, ())
                         if (address, target) not in seen)
    return found


def returning_routines(image):
    """Starts of the routines that may return: with a path to a return (a write of the PC
    other than by a branch or a jump table), to a branch out of the routine that is not to a
    routine that never returns, or past its end into a routine that returns."""
    direct, ways_out = set(), {}
    for start, r in image.routines.items():
        if r["kind"] != STT_FUNC:
            continue
        outs = []          # each a tuple of routine starts that must all return (None: unknown)
        for address in image.code_words(r):
            word = image.word(address)
            if writes_pc(word) and not is_branch(word) and not is_jump_table(word):
                direct.add(start)
            target = branch_target(address, word)
            if is_branch(word) and not r["start"] <= target < r["end"]:
                outs.append((start_of(image, target),))
            if address + 4 >= r["end"] and not image.leaves(address):
                following = start_of(image, r["end"])
                callee = start_of(image, target) if is_call(word) and word >> 28 == CONDITION_ALWAYS else None
                outs.append((callee, following) if callee is not None else (following,))
        ways_out[start] = outs
    returning = set(direct)
    changed = True
    while changed:
        changed = False
        for start, outs in ways_out.items():
            if start not in returning and any(
                    all(s is None or s not in ways_out or s in returning for s in out) for out in outs):
                returning.add(start)
                changed = True
    return returning


def start_of(image, address):
    """The routine that begins at address, or None."""
    return address if address in image.routines else None


def row_geometry(header):
    """(row size, slot offsets) of the processor table, from the layout header's macros."""
    with open(header) as f:
        numbers = dict(re.findall(r"^#define\s+(KELVO_\w+)\s+(0x[0-9A-Fa-f]+|[0-9]+)\s*$", f.read(), re.M))
    missing = [m for m in (ROW_SIZE_MACRO,) + ROW_SLOT_MACROS if m not in numbers]
    if missing:
        raise ValueError(f"{header} defines no {', '.join(missing)}")
    return int(numbers[ROW_SIZE_MACRO], 0), tuple(int(numbers[m], 0) for m in ROW_SLOT_MACROS)


def processor_table_skips(image, geometry):
    """Slot addresses of the processor table rows that only ARMv6 and later cores match."""
    table = image.by_name(PROCESSOR_TABLE)
    skipped = set()
    if table is None:
        return skipped
    if geometry is None:
        raise ValueError(f"the link holds {PROCESSOR_TABLE}: its rows need --layout-header")
    row_size, slots = geometry
    for row in range(table["start"], table["end"], row_size):
        value, mask = image.word(row), image.word(row + 4)
        if mask & ARCHITECTURE_FIELD == ARCHITECTURE_FIELD and \
                (value & ARCHITECTURE_FIELD) >> 16 in ARMV6_AND_LATER:
            skipped.update(row + slot for slot in slots)
    return skipped


def mode_test(image, r, start):
    """The address of the `mrs` whose mode the test right before a stretch at start compares
    with Hyp mode (see the module's description), or (None, what is missing)."""
    leave, test = start - 4, start - 8
    if test < r["start"] or not image.is_code(test) or not image.is_code(leave):
        return None, "is not behind a test for Hyp mode"
    word = image.word(leave)
    if word >> 28 != CONDITION_NE or not writes_pc(word):
        return None, "does not begin right after a branch or return on NE"
    word = image.word(test)
    compared = immediate_operation(word, OPCODE_CMP) or immediate_operation(word, OPCODE_TEQ)
    if compared is None or not word & 0x00100000 or compared[2] != MODE_HYP:
        return None, f"does not begin right after a cmp or teq with #{MODE_HYP:#x} and its branch"
    masked = last_write(image, r, test, compared[0])
    mask = masked is not None and immediate_operation(image.word(masked), OPCODE_AND)
    if not mask or mask[2] != MODE_MASK:
        return None, f"tests a register that no `and` with #{MODE_MASK:#x} set right before"
    read = last_write(image, r, masked, mask[0])
    if read is None or status_read(image.word(read)) != mask[0]:
        return None, "tests a mode that no `mrs` of the CPSR or SPSR read right before"
    return read, None


def last_write(image, r, address, register):
    """The instruction before address in straight-line code that last writes register, or
    None when there is none or data, a jump or a call comes first."""
    while True:
        address -= 4
        if address < r["start"] or not image.is_code(address) or image.leaves(address):
            return None
        word = image.word(address)
        if register in written_registers(word):
            return address
        if is_call(word):
            return None


def stretch_problems(image, parent, found):
    """Problems of the Hyp-path stretches in reached routines; found: (place, target, how)."""
    problems = []
    for start, end in image.stretches:
        r = image.containing(start)
        if r["start"] not in parent:
            continue
        read, missing = mode_test(image, r, start)
        if missing:
            problems.append((r, f"its Hyp-path stretch at {start:#x} {missing}", start, image.word(start)))
            continue
        for place, target, how in found:
            if start <= target < end and not start <= place < end:
                where = "into its Hyp-path stretch"
            elif read < target < start:
                where = "between the mode read and the Hyp-path stretch"
            else:
                continue
            source = image.containing(place)
            problems.append((source, f"{how} {target:#x}, {where} ({r['name']}+{start - r['start']:#x}), "
                                     "which only its mode test may enter", place, image.word(place)))
    return problems


def walk(image, roots, geometry=None):
    """Reached routines (start -> parent start) and the problems found on the way."""
    skipped_slots = processor_table_skips(image, geometry)
    returning = returning_routines(image)
    parent = {}
    problems = [(None, what) for what in image.mark_problems]
    problems += [(None, f"{name}: code with no mapping symbol, so its code and data cannot be told apart")
                 for name in image.unmapped_sections()]
    found = []
    queue = []
    # A routine that ends in a call of a routine that returns runs on into the next one (the
    # start-up assembly does; compiled code ends in calls that never return). Those next
    # routines are taken last, so that the chains printed go the way the code really runs.
    after_calls = []
    for name in roots:
        r = image.by_name(name)
        if r is None:
            problems.append((None, f"root {name} is not in the image"))
            continue
        parent[r["start"]] = None
        queue.append(r)

    def reach(target, source, place, why):
        """The routine or table at target when the walk goes on to it there, else None."""
        r = image.containing(target)
        if r is None:
            # Data outside any symbol (strings, the payload) is no concern; code is.
            if why == "branch to" or image.is_code(target):
                problems.append((source, f"{why} {target:#x}, which lies in no routine",
                                 place, image.word(place)))
            return None
        if r["start"] in image.hyp_path_only:
            if image.stretch_at(place) is None:
                problems.append((source, f"{why} {r['name']}, which runs only on the Hyp path, "
                                         "from outside a Hyp-path stretch", place, image.word(place)))
            return None
        if why in ("branch to", "runs on into") and not image.is_code(target):
            problems.append((source, f"{why} {target:#x} in {r['name']}, which is data",
                             place, image.word(place)))
            return None
        return None if r["start"] in parent else r

    def goes_on(address, word):
        """Whether the instruction at address may go on to the next word."""
        if image.leaves(address):
            return False
        target = branch_target(address, word)
        never_returns = is_call(word) and word >> 28 == CONDITION_ALWAYS and \
            start_of(image, target) is not None and target not in returning
        return not never_returns

    while queue:
        r = queue.pop(0)
        if r["kind"] == STT_FUNC and image.mapping_at(r["start"]) != "a":
            problems.append((r, "begins with data, or with no mapping symbol that says it is code"))
        for place, target, why in references(image, r, skipped_slots):
            found.append((place, target, why))
            if r["start"] <= target < r["end"]:
                if why == "branch to" and not image.is_code(target):
                    problems.append((r, f"branch to {target:#x}, which is data", place, image.word(place)))
                continue
            reached = reach(target, r, place, why)
            if reached:
                parent[reached["start"]] = r["start"]
                queue.append(reached)
        for address in image.code_words(r, skipped_slots):
            word = image.word(address)
            newer = newer_instruction(word)
            if newer and image.stretch_at(address) is None:
                problems.append((r, newer[1], address, word))
            if not goes_on(address, word):
                continue
            if address + 4 < r["end"]:
                if not image.is_code(address + 4):
                    problems.append((r, f"runs on into data at {address + 4:#x}", address, word))
                continue
            following = image.routines.get(r["end"])
            if following is None or following["kind"] != STT_FUNC:
                what = f"the code table {following['name']}" if following else "no routine"
                problems.append((r, f"its last instruction runs on past its end ({r['end']:#x}) "
                                    f"into {what}", address, word))
                continue
            reached = reach(following["start"], r, address, "runs on into")
            if reached and is_call(word):
                after_calls.append((reached, r))
            elif reached:
                parent[reached["start"]] = r["start"]
                queue.append(reached)
        while not queue and after_calls:
            following, source = after_calls.pop(0)
            if following["start"] not in parent:
                parent[following["start"]] = source["start"]
                queue.append(following)
    problems += stretch_problems(image, parent, found)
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
    p.add_argument("--layout-header", help="image_layout.h, for the processor table's rows")
    a = p.parse_args(argv)

    image = Image(a.elf)
    roots = a.root or DEFAULT_ROOTS
    try:
        geometry = row_geometry(a.layout_header) if a.layout_header else None
        parent, problems = walk(image, roots, geometry)
    except (OSError, ValueError) as error:
        print(f"{a.elf}: {error}", file=sys.stderr)
        return 1
    for address in image.thumb_code():
        problems.append((image.containing(address), f"Thumb code at {address:#x}"))
    reached = [image.routines[s] for s in parent]
    instructions = sum(len(image.code_words(r)) for r in reached)
    if not instructions and not problems:
        problems.append((None, "the walk found no instruction at all"))

    if not problems:
        print(f"{a.elf}: ARMv4 code wherever {' and '.join(roots)} leads: {len(reached)} routines "
              f"and tables, {instructions} instructions")
        return 0

    names = demangle(a.cxxfilt, sorted({image.routines[s]["name"] for s in parent}))
    print(f"{a.elf}: not ARMv4 code alone where {' and '.join(roots)} leads:", file=sys.stderr)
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
