#!/usr/bin/env python3
"""Cases for the ARMv4 check of the boot-loader path (image_checks/check_armv4_path.py).

    check_armv4_path_test.py CHECK_ARMV4_PATH_PY AS LD OBJDUMP LAYOUT_HEADER HYP_PATH_INC

Instruction classes: words that the ARM assembler makes of ARMv4 instructions and of newer
ones, each of which the check must accept or refuse. Walks: small links with one instruction
planted in a routine that the path reaches in some way (a call, its address, a PC-relative
literal, falling into it, the processor table), or that it does not reach; the check must
refuse exactly the reached ones and name the routine, the instruction and how it was reached.
The Hyp path is marked with the start-up stage's own macros (startup/hyp_path.inc, given as
HYP_PATH_INC); planted changes to its marks, its mode test and the ways into it, code that runs
into data and a link without mapping symbols must be refused too.
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

CHECK, AS, LD, OBJDUMP, LAYOUT_HEADER, HYP_PATH_INC = sys.argv[1:7]
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(CHECK)))
import check_armv4_path  # noqa: E402
import small_link  # noqa: E402

ARMV4 = [
    "mov pc, lr", "movne pc, r3", "sub pc, lr, r0, lsr #32", "add pc, pc, r0, lsl #2",
    "ldmia sp!, {r4, pc}", "ldr pc, [sp], #4", "stmdb r9!, {r0-r3, r5, r10-r12}",
    "mul r0, r1, r2", "mla r0, r1, r2, r3", "umull r0, r1, r2, r3", "smlal r0, r1, r2, r3",
    "swp r0, r1, [r2]", "swpb r0, r1, [r2]", "ldrh r0, [r1, #2]", "strh r0, [r1], -r2",
    "ldrsb r0, [r1]", "ldrsh r0, [r1, #-6]!", "ldrbt r0, [r1], #1", "ldr r0, [r1, r2, lsl #2]",
    "mrs r0, cpsr", "mrs r0, spsr", "msr cpsr_c, r0", "msr spsr_cxsf, r5",
    "msr cpsr_f, #0xf0000000", "mcr p15, 0, r0, c7, c10, 4", "mrc p15, 4, r0, c1, c0, 0",
    "mrc p15, 0, APSR_nzcv, c7, c14, 3", "ldc p14, c5, [r0, #4]", "cdp p7, 1, c1, c2, c3, 4",
    "svc 0x123456", "b .", "bl .", "teq r0, #0x1a", "orr r0, r0, r1, lsl r2",
]

NEWER = [
    ("bx lr", "bx"), ("bxeq r1", "bx"), ("blx r3", "blx"), ("blx .", "blx"),
    ("clz r0, r1", "clz"), ("ldrd r0, r1, [r2]", "ldrd"), ("strd r2, r3, [r4, #8]", "ldrd"),
    ("pld [r0]", "pld"), ("smulbb r0, r1, r2", "dsp multiply"),
    ("smlawb r0, r1, r2, r3", "dsp multiply"), ("smlalbb r0, r1, r2, r3", "dsp multiply"),
    ("qadd r0, r1, r2", "qadd"), ("bkpt #1", "bkpt"), ("mcrr p15, 0, r0, r1, c2", "mcrr"),
    ("movw r0, #1", "movw"), ("movt r0, #1", "movw"), ("nop", "hint"), ("wfi", "hint"),
    ("dsb", "barrier"), ("dmb", "barrier"), ("isb", "isb"), ("eret", "eret"),
    ("hvc #0", "hvc"), ("msr elr_hyp, r0", "banked msr"), ("mrs r0, spsr_hyp", "banked msr"),
    ("ldrex r0, [r1]", "exclusive"), ("strexb r0, r1, [r2]", "exclusive"),
    ("umaal r0, r1, r2, r3", "multiply"), ("mls r0, r1, r2, r3", "multiply"),
    ("rev r0, r1", "media"), ("uxtb r0, r1", "media"), ("ubfx r0, r1, #2, #3", "media"),
    ("sdiv r0, r1, r2", "media"), ("cpsid i", "unconditional"), ("setend be", "unconditional"),
    ("ldrht r0, [r1]", "unprivileged halfword"),
    ("mul r0, r0, r1", "multiply registers"), ("umull r0, r0, r2, r3", "multiply registers"),
    ("smull r0, r1, r0, r3", "multiply registers"),
]


def assemble_words(lines, march):
    """The words the assembler makes of each line, in ARM state."""
    with tempfile.TemporaryDirectory() as d:
        src, obj = os.path.join(d, "w.S"), os.path.join(d, "w.o")
        with open(src, "w") as f:
            f.write("\t.syntax unified\n\t.arm\n\t.text\n")
            f.write("".join(f"\t{line}\n" for line in lines))
        subprocess.run([AS, f"-march={march}", "-W", "-o", obj, src], check=True)
        out = subprocess.run([OBJDUMP, "-d", obj], check=True, capture_output=True, text=True).stdout
    words = [int(m.group(1), 16) for m in re.finditer(r"^\s+[0-9a-f]+:\t([0-9a-f]{8}) ", out, re.M)]
    assert len(words) == len(lines), out
    return words


class InstructionClasses(unittest.TestCase):
    def test_armv4_instructions_pass(self):
        # The assembler agrees that they are ARMv4.
        for line, word in zip(ARMV4, assemble_words(ARMV4, "armv4")):
            with self.subTest(line):
                self.assertIsNone(check_armv4_path.newer_instruction(word), f"{word:08x}")

    def test_newer_instructions_are_named(self):
        lines = [line for line, _ in NEWER]
        for (line, key), word in zip(NEWER, assemble_words(lines, "armv7ve+idiv")):
            with self.subTest(line):
                found = check_armv4_path.newer_instruction(word)
                self.assertIsNotNone(found, f"{word:08x}")
                self.assertEqual(found[0], key, f"{word:08x}: {found}")


LINKER_SCRIPT = """
SECTIONS {
  . = 0x1000;
  .text : { *(.text) *(.text.*) }
}
"""

# {name}: what is planted at `name`; DEFAULTS stand where nothing is. boot_entry calls
# `called`, takes the address of `pointed` and calls it through a register, calls the
# Hyp-path-only hvc_write_hvbar and takes the address of the Hyp vector table hyp_vectors in a
# Hyp-path stretch behind its mode test, points at the processor table and branches to
# `ends_in_call`, whose last instruction is a call, so it runs on into `falls_into`. The
# processor table has one ARMv4T row (routine `row_v4`) and one row of the CPUID scheme
# (routine `row_v7`). `literal_target` shares called's section, so an address of it needs no
# relocation. Nothing reaches `unreached`. A CLZ word sits in boot_entry's literal pool.
SOURCE = """
        .syntax unified
        .arm
        .include "hyp_path.inc"
        .macro routine name
        .section .text.\\name, "ax", %progbits
        .global \\name
        .type \\name, %function
\\name:
        .endm
        .macro end_routine name
        .size \\name, . - \\name
        .endm

        .macro adr_far reg, sym
        ldr \\reg, 2f
3:      add \\reg, pc, \\reg
        b 4f
2:      .word \\sym - (3b + 8)
4:
        .endm

routine boot_entry
        {boot_entry}
        bl called
        ldr r0, 1f
0:      add r0, pc, r0
        mov lr, pc
        mov pc, r0
        {hyp_test}
        hyp_path_begin
        {hyp_stretch}
in_hyp_stretch:
        adr_far r0, hyp_vectors
        bl hvc_write_hvbar
        hyp_path_end
5:      adr_far r1, cpu_cache_table
        b ends_in_call
1:      .word pointed - (0b + 8)
        .word 0xe16f0f11
end_routine boot_entry

routine called
        {called}
        mov pc, lr
end_routine called
        .type literal_target, %function
literal_target:
        {literal_target}
        mov pc, lr
        .size literal_target, . - literal_target

routine pointed
        {pointed}
        mov pc, lr
end_routine pointed

routine ends_in_call
        mov r0, #0
        bl called
end_routine ends_in_call
routine falls_into
        {falls_into}
        mov pc, lr
end_routine falls_into

routine unreached
        {unreached}
        mov pc, lr
end_routine unreached

routine hvc_write_hvbar
        hyp_path_only hvc_write_hvbar
        {hvc_write_hvbar}
        mov pc, lr
end_routine hvc_write_hvbar

        .section .text.hyp_vectors, "ax", %progbits
        .type hyp_vectors, %object
hyp_vectors:
        {hyp_vectors_mark}
        b .
        b hvc_write_hvbar
        .size hyp_vectors, . - hyp_vectors

routine row_v4
        {row_v4}
        mov pc, lr
end_routine row_v4

routine row_v7
        {row_v7}
        mov pc, lr
end_routine row_v7

        .section .text.cpu_cache_table, "ax", %progbits
        .global cpu_cache_table
        .type cpu_cache_table, %object
cpu_cache_table:
        .word 0x00020000, 0x000F0000
        b row_v4
        mov pc, lr
        mov pc, lr
        .word 0x000F0000, 0x000F0000
        b row_v7
        b row_v7
        mov pc, lr
        .size cpu_cache_table, . - cpu_cache_table

{extra}
"""

MODE_TEST = "mrs r0, cpsr\n and r0, r0, #0x1f\n cmp r0, #0x1a\n bne 5f"
DEFAULTS = {"hyp_test": MODE_TEST, "hyp_vectors_mark": "hyp_path_only hyp_vectors"}
PLANTED = ("boot_entry", "hyp_stretch", "called", "literal_target", "pointed", "falls_into",
           "unreached", "hvc_write_hvbar", "row_v4", "row_v7", "extra")


def routines(*bodies):
    """Routines (name, body) for `extra`, and one more after them, so that running past the
    end of the last one is not what the check finds."""
    text = "".join(f"routine {name}\n{body}\nend_routine {name}\n" for name, body in bodies)
    return text + "routine next_routine\n mov pc, lr\nend_routine next_routine\n"


def link_and_check(ld_flags=(), **parts):
    fields = {k: parts.get(k, DEFAULTS.get(k, "")) for k in PLANTED + tuple(DEFAULTS)}
    as_flags = ["-march=armv7ve", "-I", os.path.dirname(os.path.abspath(HYP_PATH_INC))]
    with small_link.linked(AS, LD, SOURCE.format(**fields), LINKER_SCRIPT, as_flags,
                           ["-e", "boot_entry", *ld_flags]) as (_, elf):
        r = subprocess.run([sys.executable, CHECK, "--elf", elf, "--objdump", OBJDUMP,
                            "--layout-header", LAYOUT_HEADER],
                           capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr


class Walk(unittest.TestCase):
    cases = [
        # (what, planted parts, accepted, texts the report must hold)
        ("nothing newer; a CLZ word in a literal pool is data", {}, True, ["ARMv4 code"]),
        ("CLZ in a called routine", {"called": "clz r0, r1"}, False,
         ["called+0x0", "clz", "CLZ (ARMv5)", "reached: boot_entry > called"]),
        ("BX in a routine reached only by its address", {"pointed": "bx lr"}, False,
         ["pointed+0x0", "BX (ARMv4T", "reached: boot_entry > pointed"]),
        ("LDRD in the routine a call runs on into", {"falls_into": "ldrd r0, r1, [r2]"}, False,
         ["falls_into+0x0", "LDRD", "reached: boot_entry > ends_in_call > falls_into"]),
        ("STRD in a routine nothing reaches", {"unreached": "strd r0, r1, [r2]"}, True, []),
        ("PLD in an ARMv4T row's routine", {"row_v4": "pld [r0]"}, False,
         ["row_v4+0x0", "PLD", "cpu_cache_table > row_v4"]),
        ("DSB in a routine only a CPUID-scheme row names", {"row_v7": "dsb"}, True, []),
        ("the same routine called on the ARMv4 path too", {"row_v7": "dsb", "called": "bl row_v7"},
         False, ["row_v7+0x0", "DSB", "reached: boot_entry > called > row_v7"]),
        ("ERET in a routine that runs only in Hyp mode", {"hvc_write_hvbar": "eret"}, True, []),
        ("ERET elsewhere", {"called": "eret"}, False, ["called+0x0", "ERET"]),
        ("an ARMv5TE multiply", {"pointed": "smulbb r0, r1, r2"}, False, ["ARMv5TE multiply"]),
        ("MUL with Rd = Rm", {"called": "mul r0, r0, r1"}, False, ["Rd = Rm"]),
        ("the ARMv6K NOP", {"called": "nop"}, False, ["hint"]),
        ("Thumb code anywhere in the image", {"extra": ".thumb\nthumb_code: bx lr"}, False,
         ["Thumb code at"]),
        ("a branch to code outside any routine", {"called": "b loose_code",
                                                  "extra": ".text\nloose_code: b ."}, False,
         ["branch to", "lies in no routine"]),

        # The Hyp path: only what its marks allow, only behind the test that chooses it.
        ("ISB, MSR ELR_hyp and HVC in the Hyp-path stretch",
         {"hyp_stretch": "isb\n msr elr_hyp, r0\n hvc #0"}, True, []),
        ("MSR ELR_hyp in boot_entry ahead of its mode test", {"boot_entry": "msr elr_hyp, r0"},
         False, ["boot_entry+0x0", "banked register"]),
        ("ERET in boot_entry ahead of its mode test", {"boot_entry": "eret"}, False,
         ["boot_entry+0x0", "ERET"]),
        ("a call of a Hyp-path routine with no mode test before it",
         {"called": "bl hvc_write_hvbar"}, False,
         ["called+0x0", "hvc_write_hvbar, which runs only on the Hyp path"]),
        ("a Hyp vector table without its mark", {"hyp_vectors_mark": ""}, False,
         ["hyp_vectors+0x4", "hvc_write_hvbar, which runs only on the Hyp path"]),
        ("a stretch behind a test of another mode",
         {"hyp_test": MODE_TEST.replace("#0x1a", "#0x13")}, False, ["cmp or teq with #0x1a"]),
        ("a stretch on the branch's other side", {"hyp_test": MODE_TEST.replace("bne", "beq")},
         False, ["branch or return on NE"]),
        ("an instruction between the mode test and the stretch",
         {"hyp_test": MODE_TEST + "\n mov r1, r1"}, False, ["branch or return on NE"]),
        ("a test of a register that is not the mode",
         {"hyp_test": "mrs r0, cpsr\n cmp r0, #0x1a\n bne 5f"}, False, ["`and` with #0x1f"]),
        ("a test of mode bits that did not come from mrs",
         {"hyp_test": "mov r0, #0x1a\n" + MODE_TEST.split("\n", 1)[1]}, False, ["`mrs`"]),
        ("a call between the mode read and the test",
         {"hyp_test": MODE_TEST.replace(" cmp", " bl pointed\n cmp")}, False, ["`and` with #0x1f"]),
        ("a branch into the stretch from outside it", {"called": "b in_hyp_stretch"}, False,
         ["called+0x0", "into its Hyp-path stretch (boot_entry+"]),
        ("a branch between the mode read and the stretch",
         {"hyp_test": MODE_TEST.replace(" cmp", "6: cmp"), "boot_entry": "b 6f"}, False,
         ["boot_entry+0x0", "between the mode read and the Hyp-path stretch"]),

        # Code running into data, found by literals and mapping symbols alone.
        ("a data word after the last instruction of a routine",
         {"called": "bl ends_in_data",
          "extra": routines(("ends_in_data", "mov r0, #0\n .word 0xe12fff1e"))}, False,
         ["ends_in_data+0x0", "runs on into data"]),
        ("a call that returns into a data word",
         {"called": "bl returns_into_data",
          "extra": routines(("returns_into_data", "bl pointed\n .word 0xe12fff1e"))}, False,
         ["returns_into_data+0x0", "runs on into data"]),
        ("a call that never returns, then a literal pool",
         {"called": "bl calls_halt",
          "extra": routines(("halt", "b halt"), ("calls_halt", "bl halt\n .word 0xe12fff1e"))},
         True, []),
        ("a routine reached only through a PC-relative literal in its own section",
         {"called": "ldr r0, 1f\n0: add r0, pc, r0\n mov pc, r0\n1: .word literal_target - (0b + 8)",
          "literal_target": "clz r0, r1"}, False,
         ["literal_target+0x0", "CLZ", "reached: boot_entry > called > literal_target"]),
        ("a literal whose register changes before the add points nowhere",
         {"called": "ldr r0, 1f\n mov r0, #0\n0: add r0, pc, r0\n mov pc, r0\n"
                    "1: .word literal_target - (0b + 8)",
          "literal_target": "clz r0, r1"}, True, []),
        ("a link without mapping symbols", {"ld_flags": ["-x"]}, False, ["no mapping symbol"]),
    ]

    def test_cases(self):
        for what, parts, accepted, texts in self.cases:
            with self.subTest(what):
                rc, out = link_and_check(**parts)
                self.assertEqual(rc == 0, accepted, out)
                self.assertNotIn("Traceback", out)
                for text in texts:
                    self.assertIn(text, out)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
