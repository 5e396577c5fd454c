#!/usr/bin/env python3
"""Cases for stack_proof.py: small ARM programs built with the image's compiler and flags, each
showing one thing the proof must get right (a frame from the compiler, a frame from assembly, a
chain too deep, recursion, an indirect call, a dynamic or unknown frame).

    stack_proof_test.py TARGET_FLAG...      (the image's flags, cmake/target_flags.cmake)
"""

import contextlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stack_proof  # noqa: E402

TARGET_FLAGS = sys.argv[1:]
CXX_FLAGS = [*TARGET_FLAGS, "-fcallgraph-info=su", "-c"]
ASM_FLAGS = [f for f in TARGET_FLAGS if f.startswith(("-march=", "-marm", "-mfloat-abi="))]

COMMON = """
extern "C" void leaf_asm();
__attribute__((noinline)) int small(int x) { volatile int a[4]; a[0] = x; return a[0] + 1; }
"""

# Assembly routines: one that pushes nine registers and reserves 256 bytes (292 in all), and
# one that moves the stack pointer where no analysis can follow.
ASM = """
    .syntax unified
    .arm
    .text
    .global leaf_asm
    .type leaf_asm, %function
leaf_asm:
    push {r4-r11, lr}
    sub sp, sp, #256
    add sp, sp, #256
    pop {r4-r11, pc}
    .global switch_stack
    .type switch_stack, %function
switch_stack:
    mov sp, r0
    mov pc, lr
"""

CASES = {
    "fits": COMMON + """
        extern "C" int root(int x) { leaf_asm(); return small(x) * 3; }""",
    "too_deep": COMMON + """
        __attribute__((noinline)) int big(int x) { volatile char b[3800]; b[x] = 1; return b[0]; }
        extern "C" int root(int x) { return big(x) + small(x); }""",
    "recursion": COMMON + """
        __attribute__((noinline)) int odd(int);
        __attribute__((noinline)) int even(int x) { return x == 0 ? 1 : odd(x - 1); }
        __attribute__((noinline)) int odd(int x) { return x == 0 ? 0 : even(x - 1) + small(x); }
        extern "C" int root(int x) { return even(x); }""",
    "indirect": COMMON + """
        extern "C" __attribute__((noinline)) void report(const char* m) { leaf_asm(); (void)m; }
        __attribute__((noinline)) int call_back(void (*cb)(const char*), int x) { cb("x"); return x; }
        extern "C" int root(int x) { return call_back(report, x) + 1; }""",
    "dynamic": COMMON + """
        __attribute__((noinline)) int vla(int n) { volatile char b[n]; b[0] = 1; return b[0]; }
        extern "C" int root(int x) { return vla(x); }""",
    "unknown_asm": COMMON + """
        extern "C" void switch_stack(void*);
        extern "C" int root(int x) { switch_stack(nullptr); return x; }""",
}


class StackProofTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="stack-proof-test-")
        asm = os.path.join(cls.dir, "asm.S")
        with open(asm, "w") as f:
            f.write(ASM)
        asm_obj = asm + ".obj"
        subprocess.run(["arm-none-eabi-gcc", *ASM_FLAGS, "-c", asm, "-o", asm_obj], check=True)
        for name, source in CASES.items():
            src = os.path.join(cls.dir, name + ".cpp")
            with open(src, "w") as f:
                f.write(source)
            obj = os.path.join(cls.dir, name + ".cpp.obj")
            subprocess.run(["arm-none-eabi-g++", *CXX_FLAGS, src, "-o", obj], check=True,
                           cwd=cls.dir)
            subprocess.run(["arm-none-eabi-g++", "-nostdlib", "-Wl,-e,root", "-Wl,--gc-sections",
                            "-Wl,-Map=" + os.path.join(cls.dir, name + ".map"), obj, asm_obj,
                            "-o", os.path.join(cls.dir, name + ".elf")], check=True, cwd=cls.dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def prove(self, name, *extra):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = stack_proof.main(["--elf", os.path.join(self.dir, name + ".elf"),
                                       "--map", os.path.join(self.dir, name + ".map"),
                                       "--root", "root", *extra])
        return status, out.getvalue() + err.getvalue()

    def test_cases(self):
        # case, extra arguments, expected status, text that the output must hold
        table = [
            ("fits", [], 0, "disassembly"),
            ("fits", [], 0, "leaf_asm"),
            ("too_deep", [], 1, "less than the required margin"),
            ("too_deep", ["--margin", "0"], 0, "fits"),
            ("recursion", [], 1, "recursion: even -> odd -> even"),
            ("indirect", [], 1, "indirect call that --indirect does not resolve"),
            ("indirect", ["--indirect", "call_back=report"], 0, "report"),
            ("dynamic", [], 1, "dynamic stack allocation"),
            ("unknown_asm", [], 1, "stack pointer changed by 'mov sp, r0'"),
        ]
        for name, extra, status, text in table:
            with self.subTest(case=name, extra=extra):
                got_status, output = self.prove(name, *extra)
                self.assertEqual(got_status, status, output)
                self.assertIn(text, output)

    def test_assembly_frame_is_counted_on_top_of_the_callers(self):
        status, output = self.prove("fits")
        self.assertEqual(status, 0, output)
        root_frame = next(int(line.split()[2]) for line in output.splitlines()
                          if line.split()[1:2] == ["root"])
        self.assertIn(f"deepest chain from root: {root_frame + 292} bytes", output)


if __name__ == "__main__":
    if not TARGET_FLAGS:
        sys.exit("usage: stack_proof_test.py TARGET_FLAG...")
    unittest.main(argv=[sys.argv[0]])
