#!/usr/bin/env python3
"""Finishes the test kernel file from its linked code.

    finish_kernel.py --code CODE --output OUT --size BYTES [--elf ELF --readelf READELF]

1. With --elf: refuses a link whose loaded sections hold any relocation that is not relative
   to the instruction using it. The kernel runs wherever it is entered and nothing fixes it up.
2. Pads the code to BYTES with words that resemble ARM code: functions made of ordinary
   instruction words, with branch-with-link calls among them. A payload built from the kernel
   then spans many LZMA2 chunks, gives the branch filter real work, and compresses roughly as a
   real kernel does (neither zeros nor noise). The content depends only on BYTES and on the
   length of the code, never on the machine that builds it.
3. Stores BYTES in the header's size word and the CRC32 of the whole file, taken with the CRC
   word as zero, in the header's CRC word. The kernel checks that CRC at run time.
"""

import argparse
import random
import re
import struct
import subprocess
import sys
import zlib

HEADER_MAGIC = b"KTK1"
MAGIC_OFFSET = 4
SIZE_OFFSET = 8
CRC_OFFSET = 12
HEADER_END = 16

# Relocation types that are relative to the place that uses them.
PC_RELATIVE = {
    "R_ARM_NONE", "R_ARM_PC24", "R_ARM_REL32", "R_ARM_CALL", "R_ARM_JUMP24", "R_ARM_PREL31",
    "R_ARM_V4BX", "R_ARM_LDR_PC_G0", "R_ARM_LDR_PC_G1", "R_ARM_LDR_PC_G2", "R_ARM_ALU_PC_G0",
    "R_ARM_ALU_PC_G0_NC", "R_ARM_ALU_PC_G1", "R_ARM_ALU_PC_G1_NC", "R_ARM_ALU_PC_G2",
    "R_ARM_LDRS_PC_G0", "R_ARM_LDRS_PC_G1", "R_ARM_LDRS_PC_G2", "R_ARM_LDC_PC_G0",
}


def fail(message):
    print(f"finish_kernel: {message}", file=sys.stderr)
    sys.exit(1)


def check_relocations(readelf, elf):
    listing = subprocess.run([readelf, "-rW", elf], check=True, capture_output=True, text=True).stdout
    section = None
    bad = []
    for line in listing.splitlines():
        header = re.match(r"Relocation section '([^']+)'", line)
        if header:
            section = header.group(1)
            continue
        fields = line.split()
        if len(fields) >= 3 and fields[2].startswith("R_ARM_") and fields[2] not in PC_RELATIVE:
            bad.append(f"{section}: {line.strip()}")
    if bad:
        fail("absolute relocations in the test kernel (it must run at any address):\n  " + "\n  ".join(bad))


class CodeLikeWords:
    """Deterministic ARM-looking words; only getrandbits is used, whose output for a given
    integer seed does not change between Python versions."""

    LOW_REGISTERS = (0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)
    PROLOGUES = (0xE92D4010, 0xE92D4030, 0xE92D4070, 0xE92D40F0, 0xE92D41F0, 0xE92D47F0, 0xE92D4FF0)
    CONDITIONS = (0x0, 0x1, 0x0, 0x1, 0xA, 0xB, 0xC, 0xD, 0x2, 0x3, 0x8, 0x9)

    def __init__(self, base_offset, word_count):
        self.rng = random.Random(0x4B54_4B31 ^ word_count)
        self.base = base_offset
        self.count = word_count
        self.starts = []

    def bits(self, n):
        return self.rng.getrandbits(n)

    def register(self):
        return self.LOW_REGISTERS[self.bits(4)]

    def small_offset(self):
        # Field offsets cluster at small multiples of four, as in real structure accesses.
        r = self.bits(6)
        return (r & 7) * 4 if r < 48 else (r & 63) * 4

    def callee(self):
        # Calls go to functions already laid out: mostly to a few popular helpers (a skewed
        # pick among the first ones), else to a neighbour in the same file.
        if self.bits(2) != 0:
            u = self.bits(16) / 65536.0
            return self.starts[int(min(len(self.starts), 600) * u * u * u)]
        return self.starts[max(0, len(self.starts) - 1 - self.bits(5))]

    def body_word(self):
        r = self.bits(5)
        rd, rn = self.register(), self.register()
        if r < 7:
            return 0xE5900000 | (rn << 16) | (rd << 12) | self.small_offset()      # ldr rd, [rn, #o]
        if r < 11:
            return 0xE5800000 | (rn << 16) | (rd << 12) | self.small_offset()      # str rd, [rn, #o]
        if r < 14:
            return 0xE1A00000 | (rd << 12) | rn                                    # mov rd, rn
        if r < 16:
            return 0xE3A00000 | (rd << 12) | (self.bits(3) if self.bits(1) else self.bits(8))
        if r < 18:
            return 0xE2800000 | (rn << 16) | (rd << 12) | (1 << self.bits(3))       # add rd, rn, #2^k
        if r < 19:
            return 0xE2400000 | (rn << 16) | (rd << 12) | (1 << self.bits(2))       # sub
        if r < 21:
            return 0xE3500000 | (rn << 16) | self.bits(3)                          # cmp rn, #k
        if r < 24:
            return 0xE1500000 | (rn << 16) | rd                                    # cmp rn, rd
        if r < 28:
            cond = self.CONDITIONS[self.bits(4) % len(self.CONDITIONS)]
            return (cond << 28) | 0x0A000000 | self.bits(3)                        # b<cond> ahead
        if r < 30:
            return 0xE59F0000 | (rd << 12) | (4 * self.bits(5))                    # ldr rd, [pc, #o]
        if r < 31:
            return 0xE0800000 | (rn << 16) | (rd << 12) | self.register()          # add rd, rn, rm
        return 0xE1A00000 | (rd << 12) | (self.bits(3) << 7) | rn                  # lsl rd, rn, #k

    def literal(self):
        r = self.bits(2)
        if r == 0:
            return self.bits(8)
        # Addresses of functions and data in a kernel linked high.
        u = self.bits(16) / 65536.0
        return 0xC0008000 + self.starts[int(len(self.starts) * u * u)]

    def idioms(self, count):
        # Real code repeats itself: the same short sequences (load a field, test it, branch;
        # save arguments; call a helper) recur all over a kernel with small variations.
        return [[self.body_word() for _ in range(2 + self.bits(3))] for _ in range(count)]

    def generate(self):
        vocabulary = self.idioms(8192)
        words = []
        while len(words) < self.count:
            self.starts.append(self.base + 4 * len(words))
            prologue = self.PROLOGUES[self.bits(3) % len(self.PROLOGUES)]
            words.append(prologue)
            for _ in range(2 + self.bits(3) + (self.bits(4) if self.bits(2) == 0 else 0)):
                u = self.bits(16) / 65536.0
                idiom = vocabulary[int(len(vocabulary) * u * u)]
                if self.bits(1) == 0:
                    # A variant: one word with other registers or another offset.
                    idiom = list(idiom)
                    idiom[self.bits(3) % len(idiom)] ^= self.bits(4) << (12 if self.bits(1) else 0)
                words.extend(idiom)
                if self.bits(2) == 0:
                    position = self.base + 4 * len(words)
                    target = self.callee()
                    words.append(0xEB000000 | (((target - position - 8) >> 2) & 0xFFFFFF))  # bl
            words.append(prologue ^ 0xE92D4000 ^ 0xE8BD8000)                     # pop {.., pc}
            for _ in range(self.bits(3) if self.bits(1) else 0):
                words.append(self.literal())
        return struct.pack(f"<{self.count}I", *words[: self.count])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--code", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--size", required=True, type=int)
    parser.add_argument("--elf")
    parser.add_argument("--readelf")
    args = parser.parse_args()

    if args.elf:
        check_relocations(args.readelf or "arm-none-eabi-readelf", args.elf)

    with open(args.code, "rb") as f:
        code = bytearray(f.read())
    if code[MAGIC_OFFSET:MAGIC_OFFSET + 4] != HEADER_MAGIC:
        fail(f"{args.code} does not start with the test kernel's header")
    code += bytes(-len(code) % 4)
    if len(code) > args.size or args.size % 4 != 0:
        fail(f"the code ({len(code)} bytes) does not fit in a {args.size}-byte kernel of whole words")

    image = code + CodeLikeWords(len(code), (args.size - len(code)) // 4).generate()
    struct.pack_into("<II", image, SIZE_OFFSET, args.size, 0)
    struct.pack_into("<I", image, CRC_OFFSET, zlib.crc32(image) & 0xFFFFFFFF)
    assert len(image) == args.size
    with open(args.output, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    main()
