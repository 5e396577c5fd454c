/* One output section from offset 0: the raw binary runs wherever QEMU loads it, and carries
   its zero-initialised data and its stack. */
ENTRY(selftest_entry)
SECTIONS
{
  . = 0;
  .image : {
    KEEP(*(.text.entry))
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
    *(.bss .bss.* COMMON)
    . = ALIGN(8);
    . += 0x4000;
    selftest_stack_top = .;
  }
  .got : { *(.got .got.*) }
  ASSERT(SIZEOF(.got) == 0, "the self-test must not need a global offset table")
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.interp) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) }
}
