#!/usr/bin/env python3
"""Cases for the image link check (image_checks/check_image.py): small links made with the ARM
assembler and linker, each with one word that the check must accept or refuse.

    check_image_test.py CHECK_IMAGE_PY AS LD -march=ARCH
"""

import os
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import small_link  # noqa: E402

CHECK, AS, LD, MARCH = sys.argv[1:5]

LINKER_SCRIPT = """
SECTIONS {
  . = 0;
  .text : {
    *(.header) *(.got.plt)
    . = 0x100; code_section_start = .;
    *(.text)
    *(.rodata)
  }
  . = ALIGN(0x100);
  .data : {
    data_section_start = .; global_offset_table = .; *(.got) global_offset_table_end = .;
    *(.data) . = ALIGN(0x200); image_end = .;
  }
  .bss (NOLOAD) : { bss_start = .; *(.bss) bss_end = .; }
}
"""

# {header}, {code}, {table}, {data}: lines put into the header, the code, the address table
# (after its five link-address words) and .data.
SOURCE = """
        .syntax unified
        .arm
        .section .header, "a"
        .word code_section_start
        {header}
        .text
        .global payload
payload:
        mov pc, lr
        {code}
        .global startup_address_table
startup_address_table:
        .word startup_address_table, bss_start, bss_end, global_offset_table, global_offset_table_end
        {table}
        .section .rodata, "a"
        .global extension_table
extension_table:
        .word 6, 0x42575851, payload, 0
        .size extension_table, . - extension_table
        .data
        {data}
        .bss
        .global heap_next
heap_next: .word 0
"""


def link_and_check(got="", **parts):
    fields = {k: parts.get(k, "") for k in ("header", "code", "table", "data")}
    with small_link.linked(AS, LD, SOURCE.format(**fields), LINKER_SCRIPT, [MARCH]) as (d, elf):
        raw = os.path.join(d, "t.raw")
        with open(raw, "wb") as f:
            f.write(b"")
        r = subprocess.run([sys.executable, CHECK, "--elf", elf, "--raw", raw,
                            "--out", os.path.join(d, "t.img"), "--got", got],
                           capture_output=True, text=True)
        return r.returncode, r.stderr


class Relocations(unittest.TestCase):
    cases = [
        # (what, parts, accepted)
        ("nothing extra", {}, True),
        ("a PC-relative word in code", {"code": ".word heap_next - ."}, True),
        ("a branch", {"code": "bl payload"}, True),
        ("an absolute word in code", {"code": ".word heap_next"}, False),
        ("an absolute word in .data", {"data": ".word payload"}, False),
        ("a header field", {"header": ".word image_end"}, True),
        ("a distance word of the address table", {"table": ".word bss_end - ."}, True),
        ("an absolute sixth word of the address table", {"table": ".word bss_end"}, False),
    ]

    def test_cases(self):
        for what, parts, accepted in self.cases:
            with self.subTest(what):
                rc, err = link_and_check(**parts)
                self.assertEqual(rc == 0, accepted, err)
                self.assertNotIn("Traceback", err)
                if not accepted:
                    self.assertIn("absolute address words that nothing corrects", err)


class GlobalOffsetTable(unittest.TestCase):
    slot = {"code": ".word heap_next(GOT)"}

    def test_cases(self):
        cases = [
            ("the expected object", self.slot, "heap_next", True),
            ("no table, none expected", {}, "", True),
            ("a word nobody expects", self.slot, "", False),
            ("an expected object without its word", {}, "heap_next", False),
            ("two slots, one expected", {"code": ".word heap_next(GOT), payload(GOT)"}, "heap_next", False),
        ]
        for what, parts, got, accepted in cases:
            with self.subTest(what):
                rc, err = link_and_check(got=got, **parts)
                self.assertEqual(rc == 0, accepted, err)
                self.assertNotIn("Traceback", err)
                if not accepted:
                    self.assertIn("global_offset_table (", err)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
