/* The test kernel is one read-only block that runs wherever it is entered: linked at 0, code
   first, no writable data (its CRC32 covers the whole image, so nothing may change in it). The
   finishing step pads the file to its full size and stores the size and the CRC32. */
ENTRY(kernel_start)

SECTIONS
{
  . = 0;
  .text : {
    KEEP(*(.text.entry))
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata .rodata.*)
  }
  .writable (NOLOAD) : {
    *(.data .data.* .bss .bss.* COMMON .got .got.plt)
  }
  ASSERT(SIZEOF(.writable) == 0, "the test kernel must not have writable data or a GOT")
  kernel_code_end = .;

  /DISCARD/ : {
    *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.interp)
    *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.dynamic)
  }
}
