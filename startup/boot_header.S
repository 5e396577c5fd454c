@ The front of the image: the 64-byte boot header that boot loaders read (and that doubles as
@ the DOS header), the PE/COFF header that makes the same file a UEFI application, and the
@ extension table. Every size and offset that depends on the link comes from image.ld.S.

#include "startup_asm.inc"

        .equ boot_magic,                0x016F2818
        .equ endian_marker,             0x04030201
        .equ extension_magic,           0x45454545
        .equ pe_machine_arm,            0x01C2
        .equ pe_characteristics,        0x0306
        .equ pe32_magic,                0x010B
        .equ pe_subsystem_efi_application, 10
        .equ pe_data_directories,       6
        .equ pe_code_section_flags,     0x60000020
        .equ pe_data_section_flags,     0xC0000040
        .equ payload_size_tag,          0x42575851      @ the bytes "QXWB"

        .section .startup.boot_header, "ax", %progbits
        .global boot_header
        .type boot_header, %object
boot_header:
        @ Entry words 1 and 2 begin with the bytes "MZ". Executed, they exclusive-or the same
        @ constant into r5 twice, leaving it as it was; r0 to r2 are not touched.
        eor r5, r5, #0x4D000
        eor r5, r5, #0x4D000
        .rept 6
        mov r0, r0
        .endr
        b boot_entry
        .word boot_magic
        .word 0                                 @ image_start: runs at any address
        .word image_end
        .word endian_marker
        .word extension_magic
        .word extension_table
        .word pe_header                         @ also the DOS header's pointer to the PE header
        .size boot_header, . - boot_header

pe_header:
        .ascii "PE\0\0"
        .short pe_machine_arm
        .short 2                                @ NumberOfSections
        .word 0                                 @ TimeDateStamp
        .word 0                                 @ PointerToSymbolTable
        .word 0                                 @ NumberOfSymbols
        .short optional_header_end - optional_header
        .short pe_characteristics

optional_header:
        .short pe32_magic
        .byte 2, 20                             @ linker version
        .word code_section_size                 @ SizeOfCode
        .word data_section_virtual_size         @ SizeOfInitializedData
        .word 0                                 @ SizeOfUninitializedData
        .word pe_entry_point                    @ AddressOfEntryPoint: image_entry
        .word code_section_start                @ BaseOfCode
        .word data_section_start                @ BaseOfData
        .word 0                                 @ ImageBase
        .word pe_section_alignment
        .word pe_file_alignment
        .short 0, 0                             @ operating-system version
        .short 3, 0                             @ image version
        .short 0, 0                             @ subsystem version
        .word 0                                 @ Win32VersionValue
        .word pe_image_size                     @ SizeOfImage
        .word code_section_start                @ SizeOfHeaders
        .word 0                                 @ CheckSum
        .short pe_subsystem_efi_application
        .short 0                                @ DllCharacteristics
        .word 0, 0, 0, 0                        @ stack and heap reserve and commit
        .word 0                                 @ LoaderFlags
        .word pe_data_directories
        @ Export, import, resource, exception, certificate and base-relocation directories:
        @ all empty, so a loader that places the image anywhere has nothing to fix.
        .rept pe_data_directories
        .word 0, 0
        .endr
optional_header_end:

        .macro section_header name, virtual_size, address, raw_size, flags
.Lsection_name\@:
        .ascii "\name"
        .space 8 - (. - .Lsection_name\@)
        .word \virtual_size, \address, \raw_size, \address
        .word 0, 0                              @ relocations and line numbers
        .short 0, 0
        .word \flags
        .endm

        section_header .text, code_section_size, code_section_start, code_section_size, pe_code_section_flags
        section_header .data, data_section_virtual_size, data_section_start, data_section_file_size, pe_data_section_flags
        .word 0xE320F000, 0xE320F000            @ ARM no-operation padding

@ Read by boot loaders only. Entries: entry_words, tag, entry_words - 2 data words; 0 ends it.
        .section .rodata.extension_table, "a", %progbits
        .balign 4
        .global extension_table
        .type extension_table, %object
extension_table:
        .word 6, payload_size_tag
        .word payload_size_word                 @ size_word_offset
        .word kelvo_payload_bss_size            @ payload_bss_size, given to each image's link
        .word kernel_offset
        .word decompressor_heap_size
        .word 0
        .size extension_table, . - extension_table
