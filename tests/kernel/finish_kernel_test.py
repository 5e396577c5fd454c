#!/usr/bin/env python3
"""Host tests of finish_kernel.py: the file it writes, the padding it makes, what it refuses."""

import lzma
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import finish_kernel  # noqa: E402

SCRIPT = os.path.join(HERE, "finish_kernel.py")
ARM_AS = shutil.which("arm-none-eabi-as")
READELF = shutil.which("arm-none-eabi-readelf")


def code_with_header(length):
    code = bytearray(length)
    struct.pack_into("<I", code, 0, 0xEA000002)  # b over the header
    code[4:8] = b"KTK1"
    return bytes(code)


def bl_count(data):
    return sum(1 for (w,) in struct.iter_unpack("<I", data) if w >> 24 == 0xEB)


class FinishKernel(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def finish(self, code, size, extra=()):
        code_path = os.path.join(self.dir, "code")
        out_path = os.path.join(self.dir, "out")
        with open(code_path, "wb") as f:
            f.write(code)
        run = subprocess.run([sys.executable, SCRIPT, "--code", code_path, "--output", out_path,
                              "--size", str(size), *extra], capture_output=True, text=True)
        if run.returncode != 0:
            return run, None
        with open(out_path, "rb") as f:
            return run, f.read()

    def test_output_has_the_size_and_a_crc_that_covers_every_byte(self):
        for code_length in (16, 1001, 4096):
            with self.subTest(code_length=code_length):
                code = code_with_header(code_length)
                run, data = self.finish(code, 1 << 16)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(len(data), 1 << 16)
                self.assertEqual(data[16:code_length], code[16:])
                size, crc = struct.unpack_from("<II", data, 8)
                self.assertEqual(size, 1 << 16)
                self.assertEqual(zlib.crc32(data[:12] + bytes(4) + data[16:]), crc)

    def test_refuses_code_that_is_not_the_kernel_or_does_not_fit(self):
        cases = [
            ("no header magic", bytes(64), 1 << 16, "header"),
            ("code larger than the kernel", code_with_header(4096), 2048, "does not fit"),
            ("size not whole words", code_with_header(64), (1 << 16) + 2, "does not fit"),
        ]
        for name, code, size, message in cases:
            with self.subTest(name):
                run, _ = self.finish(code, size)
                self.assertEqual(run.returncode, 1)
                self.assertIn(message, run.stderr)

    def test_padding_is_deterministic_code_that_compresses_like_code(self):
        count = (1 << 20) // 4
        first = finish_kernel.CodeLikeWords(4096, count).generate()
        self.assertEqual(first, finish_kernel.CodeLikeWords(4096, count).generate())
        self.assertGreater(bl_count(first), count // 50)
        plain = len(lzma.compress(first, format=lzma.FORMAT_XZ,
                                  filters=[{"id": lzma.FILTER_LZMA2, "preset": 6}]))
        filtered = len(lzma.compress(first, format=lzma.FORMAT_XZ,
                                     filters=[{"id": lzma.FILTER_ARM}, {"id": lzma.FILTER_LZMA2, "preset": 6}]))
        # Neither zeros nor noise: real ARM kernels compress to about a quarter.
        self.assertTrue(0.12 < filtered / len(first) < 0.40, filtered / len(first))
        # Calls aim at real function starts, so making their targets absolute pays off.
        self.assertLess(filtered, plain)

    @unittest.skipUnless(ARM_AS and READELF, "needs arm-none-eabi binutils")
    def test_refuses_a_link_with_absolute_relocations(self):
        cases = [
            ("absolute word", "    .word target\n", False),
            ("pc-relative word and call", "    .word target - .\n    bl target\n", True),
        ]
        for name, source, accepted in cases:
            with self.subTest(name):
                asm = os.path.join(self.dir, "t.s")
                obj = os.path.join(self.dir, "t.o")
                with open(asm, "w") as f:
                    f.write("    .text\n" + source + "target:\n    .word 0\n")
                subprocess.run([ARM_AS, "-o", obj, asm], check=True)
                run, _ = self.finish(code_with_header(64), 1 << 12, ("--elf", obj, "--readelf", READELF))
                self.assertEqual(run.returncode == 0, accepted, run.stderr)
                if not accepted:
                    self.assertIn("R_ARM_ABS32", run.stderr)


if __name__ == "__main__":
    unittest.main()
