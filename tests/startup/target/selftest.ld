/* One output section from offset 0: the raw binary runs wherever QEMU loads it, and carries
   its zero-initialised data and its stack. The start-up routines under test write their
   translation table outside it, 4 MiB above the start of RAM. */
ENTRY(selftest_entry)
SECTIONS
{
  . = 0;
  .image : {
    code_section_start = .;
    KEEP(*(.text.entry))
    *(.text .text.* .startup.*)
    code_end = .;
    *(.rodata .rodata.*)
    *(.data .data.*)
    *(.bss .bss.* COMMON)
    . = ALIGN(8);
    . += 0x4000;
    selftest_stack_top = .;
  }
  .got : { *(.got .got.*) }
  ASSERT(SIZEOF(.got) == 0, "the self-test must not need a global offset table")
  ASSERT(SIZEOF(.image) < 0x100000, "the self-test must fit in one 1 MiB section")
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.interp) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) }
}
