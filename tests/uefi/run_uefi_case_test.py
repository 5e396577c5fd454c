#!/usr/bin/env python3
"""The UEFI runner's own cases: how a case line becomes one or two boots, and that a firmware
exception on the console fails a boot whatever else it shows."""

import os
import sys
import tempfile
import unittest
from types import SimpleNamespace

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
import run_uefi_case as runner  # noqa: E402

ABORT = "Data Abort Exception PC at 0x7FA5919A  CPSR 0x200F0133 \n"


def load(line):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write("# a table of one case\n" + line + "\n")
    try:
        return runner.load_case(f.name, line.split("|")[0].strip())
    finally:
        os.unlink(f.name)


class CaseLines(unittest.TestCase):
    def test_again_makes_a_second_boot_with_its_own_lines_and_expectations(self):
        case = load('seed | shell again=yes "nsh=setvar X =01" "again.nsh=dmpstore X" args=a '
                    '| -device virtio-rng-pci | seed_size=96 console=first again.seed_size=32 '
                    'again.noconsole=X')
        self.assertEqual(len(case.boots), 2)
        first, second = case.boots
        self.assertEqual((first.nsh, first.expected, first.console),
                         (["setvar X =01"], {"seed_size": "96"}, ["first"]))
        self.assertEqual((second.nsh, second.expected, second.noconsole),
                         (["dmpstore X"], {"seed_size": "32"}, ["X"]))
        self.assertEqual(case.start["args"], "a")

    def test_one_boot_without_again(self):
        case = load("plain | shell args=a | | seed_size=32")
        self.assertEqual(len(case.boots), 1)
        self.assertEqual(case.boots[0].expected, {"seed_size": "32"})

    def test_again_keys_need_again_and_shell_lines_need_the_shell(self):
        for line in ("x | shell | | again.seed_size=32", "x | kernel nsh=map | | result=pass"):
            with self.subTest(line=line), self.assertRaises(SystemExit):
                load(line)


class Verdicts(unittest.TestCase):
    args = SimpleNamespace(timeout=120)

    def problems(self, console, stop=None, stopped=False, status=0):
        boot = runner.Boot()
        return runner.boot_problems(self.args, boot, {}, {}, console, status, False, stopped,
                                    stop)

    def test_a_firmware_exception_fails_the_boot(self):
        self.assertEqual(self.problems("ok\n"), [])
        self.assertEqual(self.problems("EFI stub: Booting\n" + ABORT),
                         ["the firmware took an exception: "
                          "'Data Abort Exception PC at 0x7FA5919A  CPSR 0x200F0133'"])
        # Also when the boot was meant to fail and did.
        self.assertTrue(self.problems("Failed to update FDT\n" + ABORT,
                                      stop="Failed to update FDT", stopped=True))


if __name__ == "__main__":
    unittest.main()
