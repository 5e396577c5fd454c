/*
 * Layout of the boot image. Linked at 0, so a link-time address is an image offset, and an
 * image offset is the same number in the file, after a boot loader's flat copy and after the
 * UEFI loader's section-by-section load (file offset = virtual address for the header block
 * and both sections).
 *
 *   0        boot header, PE/COFF header; the header block is 4 KiB
 *   0x1000   code section: start-up stage, compiled code, read-only data, payload; ends on
 *            a 4 KiB boundary
 *            .data: global_offset_table first, then initialised variables and all of the
 *            EFI stub's globals; its file part ends on a 512-byte boundary, which is the end
 *            of the file (image_end)
 *   image_end  zero-filled area, startup_stack (4 KiB), decompressor_heap (64 KiB): memory only
 *
 * Each image's link defines kelvo_payload_bss_size (the kernel's own zero-initialised memory).
 * The image build runs this file through the C preprocessor into image.ld: its numbers come
 * from image_layout.h, which the assembly and the C++ read too.
 */

#include "image_layout.h"

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(boot_header)

startup_stack_size = KELVO_STARTUP_STACK_SIZE;
decompressor_heap_size = KELVO_DECOMPRESSOR_HEAP_SIZE;
header_block_size = KELVO_HEADER_BLOCK_SIZE;

SECTIONS
{
    . = 0;
    .text : {
        KEEP(*(.startup.boot_header))
        /* The three words that the linker reserves at _GLOBAL_OFFSET_TABLE_ for dynamic
         * linking are never read in a static image. Kept in the header block's zero fill, they
         * leave .data starting with the table words themselves. */
        *(.got.plt) *(.igot.plt)
        . = header_block_size;
        code_section_start = .;

        /* The start-up sequence first: boot_entry, check_overlap, move_image_up, then
         * adjust_got_words; the kernel may overwrite everything below adjust_got_words. */
        KEEP(*(.startup.entry))
        /* One stretch, in this order, that the UEFI hand-over cleans to memory before the
         * caches go off: from dispatch_by_cpu_id through the processor table, the switch-off
         * and cleaning routines, the kernel entry and its Hyp vectors, to uefi_handover.
         * Its start also runs in the image as loaded after move_image_up has copied it
         * (flush_caches, the table walk, a cleaning routine), so it follows the entry code as
         * closely as it can: the copy may begin not far above adjust_got_words (see the
         * ASSERT below). */
        KEEP(*(.startup.cache_table))
        KEEP(*(.startup.cache_off))
        cache_cleaning_end = .;
        KEEP(*(.startup.kernel_entry))
        KEEP(*(.startup.handover))
        /* The Hyp helper and the switch-on routines run before a move or in the copy, never in
         * an image that has been copied over. */
        KEEP(*(.startup.hyp))
        KEEP(*(.startup.cache_on))
        KEEP(*(.startup.libfdt_guard))
        *(.text .text.*)
        /* Every instruction of the image lies between code_section_start and code_end: the
         * flat map keeps all of it executable, wherever the cacheable window lies. */
        code_end = .;

        . = ALIGN(4);
        KEEP(*(.rodata.extension_table))
        *(.rodata .rodata.*)
        KEEP(*(.payload))
        . = ALIGN(KELVO_PE_SECTION_ALIGNMENT);
        code_section_end = .;
    }

    .data : {
        data_section_start = .;
        global_offset_table = .;
        *(.got)
        global_offset_table_end = .;
        *(.data .data.*)
        /* The EFI stub's zero-initialised globals too, whatever their definition: the firmware
         * loads only the file, and the zero-filled area below is the decompressor's. The
         * pattern names the stub's object library (image/CMakeLists.txt), whose objects CMake
         * keeps under CMakeFiles/kelvo_efi_stub.dir. */
        *kelvo_efi_stub.dir*(.bss .bss.* COMMON)
        . = ALIGN(KELVO_PE_FILE_ALIGNMENT);
        image_end = .;
    }

    /* The decompressor's globals; the start-up stage clears this itself on both paths. */
    .bss (NOLOAD) : {
        bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(8);                   /* the stack top must be 8-byte aligned */
        bss_end = .;
        startup_stack = .;
        . += startup_stack_size;
        startup_stack_top = .;
        decompressor_heap = .;
        . += decompressor_heap_size;
        decompressor_heap_end = .;
    }

    /* Header values. .data's virtual size and SizeOfImage reach the heap's end: under UEFI the
     * decompressor's heap is written after boot services are gone, so it must be memory the
     * firmware reserved for the image and mapped writable. */
    code_section_size = code_section_end - code_section_start;
    data_section_file_size = image_end - data_section_start;
    pe_image_size = ALIGN(decompressor_heap_end, KELVO_PE_FILE_ALIGNMENT);
    data_section_virtual_size = pe_image_size - data_section_start;

    /* The EFI stub's entry; a test image may link another (--defsym=pe_entry_point=...). */
    PROVIDE(pe_entry_point = image_entry);

    /* Above it, a kernel destination may lie under the running image's translation table and
     * the caches wait until the image has moved. */
    cache_decision_limit = bss_end + KELVO_CACHE_DECISION_MARGIN;

    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
    /* The Hyp-path marks (hyp_path.inc) for the build's ARMv4 check; not loaded. */
    .hyp_path 0 : { KEEP(*(.hyp_path)) }
    /DISCARD/ : {
        *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.interp)
        *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.dynamic)
    }
}

ASSERT(boot_entry == header_block_size, "boot_entry must be the first code, after the header block")
ASSERT(boot_entry < check_overlap && check_overlap < move_image_up
       && move_image_up < adjust_got_words, "entry code order")
ASSERT(dispatch_by_cpu_id < cpu_cache_table && cpu_cache_table < disable_caches
       && disable_caches < flush_caches && flush_caches < hyp_kernel_vectors
       && hyp_kernel_vectors < jump_to_kernel && jump_to_kernel < hyp_mmu_off_then_kernel
       && hyp_mmu_off_then_kernel < uefi_handover, "order of the stretch that uefi_handover cleans")
/* move_image_up copies the image to (kernel end + headroom) rounded down to the move's
 * alignment, and only when the kernel ends above adjust_got_words. The closest the copy can
 * come is with the kernel ending 1 to 3 bytes above adjust_got_words and adjust_got_words
 * running 4 bytes below a multiple of the alignment (a boot loader may load the image at any
 * multiple of 4): the copy then starts headroom - alignment + 4 bytes above adjust_got_words.
 * What the image as loaded runs after its copy is made must end below that, or the copy
 * overwrites it while it still runs. */
ASSERT(KELVO_MOVE_HEADROOM % KELVO_MOVE_ALIGNMENT == 0,
       "the move's headroom must be a multiple of its alignment")
ASSERT(KELVO_MOVE_ALIGNMENT % 32 == 0, "a self-move must keep the Hyp vector tables aligned")
ASSERT(cache_cleaning_end - adjust_got_words <= KELVO_MOVE_HEADROOM - KELVO_MOVE_ALIGNMENT + 4,
       "the self-move's copy may overwrite the cleaning code that still runs after it")
ASSERT(hyp_helper_vectors % 32 == 0 && hyp_kernel_vectors % 32 == 0,
       "Hyp vector tables must be 32-byte aligned")
ASSERT(startup_stack_top % 8 == 0, "stack top must be 8-byte aligned")
ASSERT(data_section_start % KELVO_PE_SECTION_ALIGNMENT == 0
       && image_end % KELVO_PE_FILE_ALIGNMENT == 0, "PE section alignment")
ASSERT(bss_start == image_end, "the zero-filled area must begin at image_end")
ASSERT(global_offset_table_end - global_offset_table == KELVO_GLOBAL_OFFSET_TABLE_WORDS * 4,
       "global_offset_table must hold one word for each object that image_layout.h lists")
