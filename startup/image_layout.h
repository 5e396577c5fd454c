/* The numbers of the image's layout, each written once: for the start-up assembly, for the
 * link description (startup/image.ld.S, which the image build runs through the C preprocessor
 * with KELVO_LINKER_SCRIPT defined), and for the C++ of the EFI stub, the decompressor, the host
 * tools and the tests.
 *
 *     #include "startup/image_layout.h"   (the start-up assembly has it through startup_asm.inc)
 *
 *     assembly, an .equ name:       add r2, sp, #decompressor_heap_size
 *     image.ld.S, the macro:        cache_decision_limit = bss_end + KELVO_CACHE_DECISION_MARGIN;
 *     C++, a constexpr uint32_t:    *image_address = kernel_base + kernel_offset;
 *
 * Assembly and C++ have a lower-case name for each number they use; a new use adds the name to
 * the block of its language at the end, with the macro as its value.
 */
#ifndef KELVO_STARTUP_IMAGE_LAYOUT_H
#define KELVO_STARTUP_IMAGE_LAYOUT_H

/* The front of the image: the boot header and the PE/COFF header fill one block of this size,
 * and the code section starts right after it (SizeOfHeaders = BaseOfCode). */
#define KELVO_HEADER_BLOCK_SIZE 0x1000
/* The PE sections' alignment in memory (the code section ends, and .data starts, on it) and in
 * the file (.data's file part, and so the file, ends on it). */
#define KELVO_PE_SECTION_ALIGNMENT 0x1000
#define KELVO_PE_FILE_ALIGNMENT    0x200

/* Memory beyond the file, in this order after the zero-filled area: the stack of the start-up
 * stage and of everything it calls, then the heap it lends to the decompressor. The extension
 * table tells boot loaders the heap's size. */
#define KELVO_STARTUP_STACK_SIZE     0x1000
#define KELVO_DECOMPRESSOR_HEAP_SIZE 0x10000

/* The first-level translation table that MMU cores get, 16 KiB right below the kernel
 * destination. */
#define KELVO_FLAT_SECTION_TABLE_SIZE 0x4000

/* A kernel destination above the running code but less than this far above the zero-filled
 * area's end defers the caches until the image has moved: the translation table might lie on
 * the running image. The table's size and one 1 MiB section more, less 8 bytes. */
#define KELVO_CACHE_DECISION_MARGIN (KELVO_FLAT_SECTION_TABLE_SIZE + 0x100000 - 8)

/* A row of the processor table (cache_table.S): the ID value and mask to match against MIDR,
 * then one instruction for each operation, at these byte offsets in the row. */
#define KELVO_CPU_CACHE_ROW_SIZE     20
#define KELVO_CPU_CACHE_ENABLE_SLOT  8
#define KELVO_CPU_CACHE_DISABLE_SLOT 12
#define KELVO_CPU_CACHE_FLUSH_SLOT   16

/* The kernel goes this far above the memory base, on both paths; the extension table tells
 * boot loaders. */
#define KELVO_KERNEL_OFFSET 0x8000

/* A self-move copies the image to the kernel's end plus the headroom, rounded down to the
 * alignment (a multiple of 32, so that the Hyp vector tables stay aligned in the copy). */
#define KELVO_MOVE_HEADROOM  0x900
#define KELVO_MOVE_ALIGNMENT 0x100

/* The kernel's room under UEFI: the EFI stub reserves this many bytes from this far above its
 * 2 MiB-aligned kernel base, so that the reservation covers the translation table below the
 * kernel destination (base + KELVO_KERNEL_OFFSET). */
#define KELVO_KERNEL_RESERVATION_OFFSET 0x3000
#define KELVO_KERNEL_RESERVATION_SIZE   0x2000000

/* The objects that compiled code reaches through global_offset_table, one word each: the
 * decompressor's globals (they make up the zero-filled area), the payload's bounds and the
 * decompressor's fatal exit, which it reaches the same way, and the stack guard that libfdt
 * reads through the table. Expand a list with a one-argument macro:
 *
 *     #define name_string(object) #object,
 *     const char* names[] = {KELVO_GLOBAL_OFFSET_TABLE_OBJECTS(name_string)};
 *
 * image/CMakeLists.txt takes the names for the build's check of the table from the lines
 * below that begin with a got_object entry, so keep one entry at the start of each line. */
/* clang-format off */
#define KELVO_ZERO_FILLED_OBJECTS(got_object) \
        got_object(heap_end)                  \
        got_object(heap_start)                \
        got_object(saved_output_address)      \
        got_object(saved_machine_number)      \
        got_object(crc32_lookup)              \
        got_object(heap_live_blocks)          \
        got_object(heap_next)
#define KELVO_GLOBAL_OFFSET_TABLE_OBJECTS(got_object) \
        got_object(payload)                           \
        got_object(payload_end)                       \
        got_object(halt_with_message)                 \
        KELVO_ZERO_FILLED_OBJECTS(got_object)         \
        got_object(__stack_chk_guard)
/* clang-format on */
#define KELVO_COUNT_ONE(object)         +1
#define KELVO_GLOBAL_OFFSET_TABLE_WORDS (0 KELVO_GLOBAL_OFFSET_TABLE_OBJECTS(KELVO_COUNT_ONE))

#if defined(KELVO_LINKER_SCRIPT)
/* image.ld.S uses the macros. */
#elif defined(__ASSEMBLER__)
/* clang-format off */
        .equ pe_section_alignment,      KELVO_PE_SECTION_ALIGNMENT
        .equ pe_file_alignment,         KELVO_PE_FILE_ALIGNMENT
        .equ decompressor_heap_size,    KELVO_DECOMPRESSOR_HEAP_SIZE
        .equ flat_section_table_size,   KELVO_FLAT_SECTION_TABLE_SIZE
        .equ kernel_offset,             KELVO_KERNEL_OFFSET
        .equ move_headroom,             KELVO_MOVE_HEADROOM
        .equ move_alignment,            KELVO_MOVE_ALIGNMENT
        .equ cpu_cache_row_size,        KELVO_CPU_CACHE_ROW_SIZE
        .equ enable_slot,               KELVO_CPU_CACHE_ENABLE_SLOT
        .equ disable_slot,              KELVO_CPU_CACHE_DISABLE_SLOT
        .equ flush_slot,                KELVO_CPU_CACHE_FLUSH_SLOT
/* clang-format on */
#elif defined(__cplusplus)
#include <cstdint>

constexpr std::uint32_t startup_stack_size = KELVO_STARTUP_STACK_SIZE;
constexpr std::uint32_t decompressor_heap_size = KELVO_DECOMPRESSOR_HEAP_SIZE;
constexpr std::uint32_t flat_section_table_size = KELVO_FLAT_SECTION_TABLE_SIZE;
constexpr std::uint32_t cache_decision_margin = KELVO_CACHE_DECISION_MARGIN;
constexpr std::uint32_t kernel_offset = KELVO_KERNEL_OFFSET;
constexpr std::uint32_t move_headroom = KELVO_MOVE_HEADROOM;
constexpr std::uint32_t move_alignment = KELVO_MOVE_ALIGNMENT;
constexpr std::uint32_t cpu_cache_row_size = KELVO_CPU_CACHE_ROW_SIZE;
constexpr std::uint32_t cpu_cache_enable_slot = KELVO_CPU_CACHE_ENABLE_SLOT;
constexpr std::uint32_t cpu_cache_disable_slot = KELVO_CPU_CACHE_DISABLE_SLOT;
constexpr std::uint32_t cpu_cache_flush_slot = KELVO_CPU_CACHE_FLUSH_SLOT;
constexpr std::uint32_t kernel_reservation_offset = KELVO_KERNEL_RESERVATION_OFFSET;
constexpr std::uint32_t kernel_reservation_size = KELVO_KERNEL_RESERVATION_SIZE;

static_assert(kernel_reservation_offset <= kernel_offset - flat_section_table_size,
              "the kernel's reservation must cover the translation table below the kernel");
#endif

#endif
