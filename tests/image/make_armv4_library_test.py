#!/usr/bin/env python3
"""Cases for the ARMv4 copy of a prebuilt library (image_checks/make_armv4_library.py): small
archives made with the ARM assembler, whose BX returns the copy must turn into MOV pc, leaving
every other byte alone, or which it must refuse without writing anything.

    make_armv4_library_test.py MAKE_ARMV4_LIBRARY_PY AS AR OBJDUMP
"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL, AS, AR, OBJDUMP = sys.argv[1:5]


def member_source(body, name="first"):
    """A member whose .text holds one function, `name`, made of `body`."""
    return f"""
        .syntax unified
        .arm
        .text
        .global {name}
        .type {name}, %function
{name}:
        {body}
        .size {name}, . - {name}
"""


# Two members, as a C compiler leaves them: returns in two sections, a conditional BX by
# another register, and a literal pool and a table word that read as BX but are data.
MEMBER_A = """
        .syntax unified
        .arm
        .text
        .global first
        .type first, %function
first:
        ldr r0, 1f
        cmp r0, #0
        bxne r3
        bx lr
1:      .word 0xe12fff1e
        .size first, . - first
        .section .text.second, "ax", %progbits
        .global second
        .type second, %function
second:
        push {r4, lr}
        pop {r4, lr}
        bx lr
        .size second, . - second
        .section .rodata
        .word 0x012fff13
"""
MEMBER_B = member_source("mov r0, #1\n        bxeq lr\n        mov pc, lr", "third")

# What each refused library holds, and what the refusal says.
REFUSED = {
    "a BLX by register": ("blx r3\n        bx lr", "BLX by register at .text+0x0"),
    "Thumb code": (".thumb\n        bx lr", "Thumb code in section .text"),
    "a relocation on a BX": (".reloc ., R_ARM_NONE, first\n        bx lr",
                             "a relocation applies to the BX at .text+0x0"),
}


def build_archive(d, sources):
    names = []
    for i, source in enumerate(sources):
        src, obj = os.path.join(d, f"m{i}.S"), os.path.join(d, f"m{i}.o")
        with open(src, "w") as f:
            f.write(source)
        subprocess.run([AS, "-march=armv5te", "-o", obj, src], check=True)
        names.append(obj)
    archive = os.path.join(d, "lib.a")
    subprocess.run([AR, "rcsD", archive, *names], check=True)
    return archive


def run_tool(archive, output):
    return subprocess.run([sys.executable, TOOL, "--ar", AR, "--objdump", OBJDUMP,
                           "--input", archive, "--output", output], capture_output=True, text=True)


def extract(d, archive, name):
    out = os.path.join(d, "x-" + os.path.basename(archive))
    os.makedirs(out, exist_ok=True)
    subprocess.run([AR, "x", os.path.abspath(archive), name], check=True, cwd=out)
    with open(os.path.join(out, name), "rb") as f:
        return f.read()


class Rewrite(unittest.TestCase):
    def test_bx_becomes_mov_pc_and_nothing_else_changes(self):
        with tempfile.TemporaryDirectory() as d:
            archive = build_archive(d, [MEMBER_A, MEMBER_B])
            output = os.path.join(d, "out", "lib-armv4.a")
            r = run_tool(archive, output)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn("4 BX rewritten", r.stdout)
            # (old word, new word) for every word that may change: the three BX of the code
            # in the first member, the one in the second; the literal and .rodata words stay.
            expected = {"m0.o": [(0x112FFF13, 0x11A0F003), (0xE12FFF1E, 0xE1A0F00E),
                                 (0xE12FFF1E, 0xE1A0F00E)],
                        "m1.o": [(0x012FFF1E, 0x01A0F00E)]}
            for member, rewrites in expected.items():
                before, after = extract(d, archive, member), extract(d, output, member)
                self.assertEqual(len(before), len(after), member)
                changed = [(i, struct.unpack_from("<I", before, i)[0], struct.unpack_from("<I", after, i)[0])
                           for i in range(0, len(before) - 3, 4) if before[i:i + 4] != after[i:i + 4]]
                self.assertEqual(sorted((old, new) for _, old, new in changed), rewrites, member)
                restored = bytearray(after)
                for i, old, _ in changed:
                    struct.pack_into("<I", restored, i, old)
                self.assertEqual(bytes(restored), before, member)
            listing = subprocess.run([OBJDUMP, "-d", output], check=True, capture_output=True,
                                     text=True).stdout
            self.assertNotRegex(listing, r"\tbx")

    def test_refused_libraries_write_nothing(self):
        for what, (body, message) in REFUSED.items():
            with self.subTest(what), tempfile.TemporaryDirectory() as d:
                archive = build_archive(d, [member_source(body)])
                output = os.path.join(d, "lib-armv4.a")
                r = run_tool(archive, output)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(output))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
