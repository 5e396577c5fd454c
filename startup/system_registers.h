/* The processor modes and the bits of the status registers, of the CP15 registers and of the
 * section descriptor, each named once, as the ARM architecture names it: for the start-up
 * assembly, for the assembly of the tests (the entry shims, the test kernel's entry, the
 * hand-over entries) and for the C++ of the EFI stub, the test kernel and the target self-tests.
 *
 *     #include "startup/system_registers.h"  (the start-up assembly has it through startup_asm.inc)
 *
 *     assembly, an .equ name:       orr r0, r0, #(sctlr_i | sctlr_rr)
 *     C++, a constexpr uint32_t:    if ((cpsr & mode_mask) == mode_hyp) ...
 *
 * Names stand for bits in place (masks); a field that is shifted out for arithmetic has a
 * _SHIFT and a _MASK of its own. A value of several bits is built where it is used, so that the
 * line says which bits it means. Assembly and C++ have a lower-case name for each number they
 * use; a new use adds the name to the block of its language at the end, with the macro as its
 * value. The reads and writes of the registers themselves, for C++, are in
 * startup/system_register_access.hpp.
 */
#ifndef KELVO_STARTUP_SYSTEM_REGISTERS_H
#define KELVO_STARTUP_SYSTEM_REGISTERS_H

/* CPSR and SPSR: M[4:0], the processor mode, and the mask and state bits above it. */
#define KELVO_MODE_MASK     0x1F
#define KELVO_MODE_USR      0x10
#define KELVO_MODE_FIQ      0x11
#define KELVO_MODE_IRQ      0x12
#define KELVO_MODE_SVC      0x13
#define KELVO_MODE_MON      0x16
#define KELVO_MODE_ABT      0x17
#define KELVO_MODE_HYP      0x1A
#define KELVO_MODE_UND      0x1B
#define KELVO_MODE_SYS      0x1F
#define KELVO_MODE_LOW_BITS 0x3 /* M[1:0]: both clear only in User mode */
#define KELVO_PSR_T         (1 << 5) /* Thumb state */
#define KELVO_PSR_F         (1 << 6) /* FIQ masked */
#define KELVO_PSR_I         (1 << 7) /* IRQ masked */
#define KELVO_PSR_A         (1 << 8) /* asynchronous aborts masked */

/* SCTLR (c1, c0, 0); on ARMv4 and ARMv5 cores and on the protection-unit cores, the control
 * register at the same place. Bits 3 and 4 read as one from ARMv6 on; bit 5 changed its
 * meaning with ARMv7. */
#define KELVO_SCTLR_M       (1 << 0) /* MMU, or protection unit, on */
#define KELVO_SCTLR_A       (1 << 1) /* alignment checking */
#define KELVO_SCTLR_C       (1 << 2) /* data or unified cache on */
#define KELVO_SCTLR_W       (1 << 3) /* ARMv4, ARMv5: write buffer on */
#define KELVO_SCTLR_P       (1 << 4) /* ARMv4, ARMv5: 32-bit exception handlers */
#define KELVO_SCTLR_D       (1 << 5) /* ARMv4, ARMv5: 32-bit data addresses */
#define KELVO_SCTLR_CP15BEN (1 << 5) /* ARMv7: CP15 barrier operations enabled */
#define KELVO_SCTLR_ITD     (1 << 7) /* IT instructions disabled */
#define KELVO_SCTLR_SED     (1 << 8) /* SETEND disabled */
#define KELVO_SCTLR_I       (1 << 12) /* instruction cache on */
#define KELVO_SCTLR_RR      (1 << 14) /* round-robin cache replacement */
#define KELVO_SCTLR_WXN     (1 << 19) /* writable means execute never */
#define KELVO_SCTLR_UWXN    (1 << 20) /* unprivileged writable means execute never */
#define KELVO_SCTLR_U       (1 << 22) /* ARMv6 unaligned access model */
#define KELVO_SCTLR_TRE     (1 << 28) /* TEX remap */

/* HSCTLR (Hyp mode's c1, c0, 0). */
#define KELVO_HSCTLR_M   (1 << 0) /* Hyp MMU on */
#define KELVO_HSCTLR_A   (1 << 1) /* Hyp alignment checking */
#define KELVO_HSCTLR_C   (1 << 2) /* Hyp data cache on */
#define KELVO_HSCTLR_I   (1 << 12) /* Hyp instruction cache on */
#define KELVO_HSCTLR_WXN (1 << 19) /* Hyp writable means execute never */
#define KELVO_HSCTLR_EE  (1 << 25) /* Hyp exceptions taken big-endian */
#define KELVO_HSCTLR_TE  (1 << 30) /* Hyp exceptions taken in Thumb state */

/* HDCR: HPMN, the number of performance counters left to the lower modes. */
#define KELVO_HDCR_HPMN_MASK 0x1F

/* ID_PFR1 (c0, c1, 1): bits [31:28] not 0 when the GIC system-register interface is there. */
#define KELVO_ID_PFR1_GIC_MASK 0xF0000000

/* ICC_HSRE. */
#define KELVO_ICC_HSRE_SRE    (1 << 0) /* system-register interface in use */
#define KELVO_ICC_HSRE_ENABLE (1 << 3) /* lower modes may use it */

/* ID_MMFR0 (c0, c1, 4): bits [3:0] not 0 when the core has a virtual memory system (VMSA). */
#define KELVO_ID_MMFR0_VMSA_MASK 0xF
/* ID_MMFR1 (c0, c1, 5): bits [19:16] not 0 when the level-1 Harvard cache has whole-cache
 * maintenance operations. */
#define KELVO_ID_MMFR1_L1_HARVARD_MASK 0xF0000

/* CTR (c0, c0, 1) of ARMv4 and ARMv5 cores: the data cache's size, M bit and line length. */
#define KELVO_CTR_DSIZE_SHIFT 18
#define KELVO_CTR_DSIZE_MASK  0x7
#define KELVO_CTR_DM          (1 << 14) /* the size is half as much again */
#define KELVO_CTR_DLEN_SHIFT  12
#define KELVO_CTR_DLEN_MASK   0x3
/* CTR of ARMv7 cores: DminLine, log2 of the words in the smallest data-cache line. */
#define KELVO_CTR_DMINLINE_SHIFT 16
#define KELVO_CTR_DMINLINE_MASK  0xF

/* TTBCR (c2, c0, 2). */
#define KELVO_TTBCR_N_MASK 0x7 /* N: the TTBR0/TTBR1 split */
#define KELVO_TTBCR_PD0    (1 << 4) /* no table walks through TTBR0 */
#define KELVO_TTBCR_EAE    0x80000000 /* bit 31: long descriptors */

/* DACR (c3, c0, 0): two bits a domain, client 0b01 (permissions checked), manager 0b11. */
#define KELVO_DACR_ALL_MANAGER    0xFFFFFFFF
#define KELVO_DACR_DOMAIN0_CLIENT 0xFFFFFFFD /* domain 0 client, the rest manager */

/* The protection unit of ARM740T, ARM940T and ARM946E-S: a region register (c6, cN) and the
 * region's bit in the cacheable (c2), bufferable (c3) and access-permission (c5) registers. */
#define KELVO_MPU_REGION_ENABLE       (1 << 0)
#define KELVO_MPU_REGION_SIZE_4GIB    (31 << 1) /* size field 31: 2^32 bytes from base 0 */
#define KELVO_MPU_REGION7             (1 << 7) /* region 7 in c2 and c3 */
#define KELVO_MPU_REGION7_FULL_ACCESS (3 << 14) /* region 7's two bits in c5 */
/* ARM940T and ARM946E-S: the operand of the data-cache operations by index (c7, c14, 2). */
#define KELVO_DCACHE_INDEX_SHIFT   26
#define KELVO_DCACHE_SEGMENT_SHIFT 5

/* First-level section descriptor (short-descriptor format): 1 MiB mapped by one word. */
#define KELVO_SECTION_SHIFT   20 /* the section's base in bits [31:20] */
#define KELVO_SECTION_TYPE    0x2 /* bits [1:0] = 0b10: section */
#define KELVO_SECTION_B       (1 << 2) /* bufferable */
#define KELVO_SECTION_C       (1 << 3) /* cacheable */
#define KELVO_SECTION_BIT4    (1 << 4) /* ARMv4, ARMv5: must be one; ARMv6 on: XN */
#define KELVO_SECTION_XN      (1 << 4) /* the same bit, for ARMv6 and later only */
#define KELVO_SECTION_AP_FULL (3 << 10) /* AP = 0b11: read and write everywhere */

#if defined(__ASSEMBLER__)
/* clang-format off */
        .equ mode_mask,                 KELVO_MODE_MASK
        .equ mode_usr,                  KELVO_MODE_USR
        .equ mode_svc,                  KELVO_MODE_SVC
        .equ mode_hyp,                  KELVO_MODE_HYP
        .equ mode_low_bits,             KELVO_MODE_LOW_BITS
        .equ psr_f,                     KELVO_PSR_F
        .equ psr_i,                     KELVO_PSR_I
        .equ psr_a,                     KELVO_PSR_A

        .equ sctlr_m,                   KELVO_SCTLR_M
        .equ sctlr_a,                   KELVO_SCTLR_A
        .equ sctlr_c,                   KELVO_SCTLR_C
        .equ sctlr_w,                   KELVO_SCTLR_W
        .equ sctlr_p,                   KELVO_SCTLR_P
        .equ sctlr_d,                   KELVO_SCTLR_D
        .equ sctlr_cp15ben,             KELVO_SCTLR_CP15BEN
        .equ sctlr_itd,                 KELVO_SCTLR_ITD
        .equ sctlr_sed,                 KELVO_SCTLR_SED
        .equ sctlr_i,                   KELVO_SCTLR_I
        .equ sctlr_rr,                  KELVO_SCTLR_RR
        .equ sctlr_wxn,                 KELVO_SCTLR_WXN
        .equ sctlr_uwxn,                KELVO_SCTLR_UWXN
        .equ sctlr_u,                   KELVO_SCTLR_U
        .equ sctlr_tre,                 KELVO_SCTLR_TRE

        .equ hsctlr_m,                  KELVO_HSCTLR_M
        .equ hsctlr_c,                  KELVO_HSCTLR_C
        .equ hsctlr_i,                  KELVO_HSCTLR_I
        .equ hsctlr_te,                 KELVO_HSCTLR_TE
        .equ hdcr_hpmn_mask,            KELVO_HDCR_HPMN_MASK
        .equ id_pfr1_gic_mask,          KELVO_ID_PFR1_GIC_MASK
        .equ icc_hsre_sre,              KELVO_ICC_HSRE_SRE
        .equ icc_hsre_enable,           KELVO_ICC_HSRE_ENABLE
        .equ id_mmfr0_vmsa_mask,        KELVO_ID_MMFR0_VMSA_MASK
        .equ id_mmfr1_l1_harvard_mask,  KELVO_ID_MMFR1_L1_HARVARD_MASK

        .equ ctr_dsize_shift,           KELVO_CTR_DSIZE_SHIFT
        .equ ctr_dsize_mask,            KELVO_CTR_DSIZE_MASK
        .equ ctr_dm,                    KELVO_CTR_DM
        .equ ctr_dlen_shift,            KELVO_CTR_DLEN_SHIFT
        .equ ctr_dlen_mask,             KELVO_CTR_DLEN_MASK
        .equ ctr_dminline_shift,        KELVO_CTR_DMINLINE_SHIFT
        .equ ctr_dminline_mask,         KELVO_CTR_DMINLINE_MASK

        .equ ttbcr_n_mask,              KELVO_TTBCR_N_MASK
        .equ ttbcr_pd0,                 KELVO_TTBCR_PD0
        .equ ttbcr_eae,                 KELVO_TTBCR_EAE
        .equ dacr_all_manager,          KELVO_DACR_ALL_MANAGER
        .equ dacr_domain0_client,       KELVO_DACR_DOMAIN0_CLIENT

        .equ mpu_region_enable,         KELVO_MPU_REGION_ENABLE
        .equ mpu_region_size_4gib,      KELVO_MPU_REGION_SIZE_4GIB
        .equ mpu_region7,               KELVO_MPU_REGION7
        .equ mpu_region7_full_access,   KELVO_MPU_REGION7_FULL_ACCESS
        .equ dcache_index_shift,        KELVO_DCACHE_INDEX_SHIFT
        .equ dcache_segment_shift,      KELVO_DCACHE_SEGMENT_SHIFT

        .equ section_shift,             KELVO_SECTION_SHIFT
        .equ section_type,              KELVO_SECTION_TYPE
        .equ section_b,                 KELVO_SECTION_B
        .equ section_c,                 KELVO_SECTION_C
        .equ section_bit4,              KELVO_SECTION_BIT4
        .equ section_xn,                KELVO_SECTION_XN
        .equ section_ap_full,           KELVO_SECTION_AP_FULL
/* clang-format on */
#elif defined(__cplusplus)
#include <cstdint>

constexpr std::uint32_t mode_mask = KELVO_MODE_MASK;
constexpr std::uint32_t mode_usr = KELVO_MODE_USR;
constexpr std::uint32_t mode_fiq = KELVO_MODE_FIQ;
constexpr std::uint32_t mode_irq = KELVO_MODE_IRQ;
constexpr std::uint32_t mode_svc = KELVO_MODE_SVC;
constexpr std::uint32_t mode_mon = KELVO_MODE_MON;
constexpr std::uint32_t mode_abt = KELVO_MODE_ABT;
constexpr std::uint32_t mode_hyp = KELVO_MODE_HYP;
constexpr std::uint32_t mode_und = KELVO_MODE_UND;
constexpr std::uint32_t mode_sys = KELVO_MODE_SYS;
constexpr std::uint32_t psr_t = KELVO_PSR_T;
constexpr std::uint32_t psr_f = KELVO_PSR_F;
constexpr std::uint32_t psr_i = KELVO_PSR_I;
constexpr std::uint32_t psr_a = KELVO_PSR_A;

constexpr std::uint32_t sctlr_m = KELVO_SCTLR_M;
constexpr std::uint32_t sctlr_a = KELVO_SCTLR_A;
constexpr std::uint32_t sctlr_c = KELVO_SCTLR_C;
constexpr std::uint32_t sctlr_cp15ben = KELVO_SCTLR_CP15BEN;
constexpr std::uint32_t sctlr_itd = KELVO_SCTLR_ITD;
constexpr std::uint32_t sctlr_sed = KELVO_SCTLR_SED;
constexpr std::uint32_t sctlr_i = KELVO_SCTLR_I;
constexpr std::uint32_t sctlr_wxn = KELVO_SCTLR_WXN;
constexpr std::uint32_t sctlr_uwxn = KELVO_SCTLR_UWXN;
constexpr std::uint32_t sctlr_tre = KELVO_SCTLR_TRE;

constexpr std::uint32_t hsctlr_m = KELVO_HSCTLR_M;
constexpr std::uint32_t hsctlr_a = KELVO_HSCTLR_A;
constexpr std::uint32_t hsctlr_c = KELVO_HSCTLR_C;
constexpr std::uint32_t hsctlr_i = KELVO_HSCTLR_I;
constexpr std::uint32_t hsctlr_wxn = KELVO_HSCTLR_WXN;
constexpr std::uint32_t hsctlr_ee = KELVO_HSCTLR_EE;
constexpr std::uint32_t hsctlr_te = KELVO_HSCTLR_TE;
constexpr std::uint32_t hdcr_hpmn_mask = KELVO_HDCR_HPMN_MASK;
constexpr std::uint32_t id_mmfr0_vmsa_mask = KELVO_ID_MMFR0_VMSA_MASK;

constexpr std::uint32_t ttbcr_n_mask = KELVO_TTBCR_N_MASK;
constexpr std::uint32_t ttbcr_pd0 = KELVO_TTBCR_PD0;
constexpr std::uint32_t ttbcr_eae = KELVO_TTBCR_EAE;
constexpr std::uint32_t dacr_all_manager = KELVO_DACR_ALL_MANAGER;
constexpr std::uint32_t dacr_domain0_client = KELVO_DACR_DOMAIN0_CLIENT;

constexpr std::uint32_t mpu_region_enable = KELVO_MPU_REGION_ENABLE;
constexpr std::uint32_t mpu_region_size_4gib = KELVO_MPU_REGION_SIZE_4GIB;
constexpr std::uint32_t mpu_region7 = KELVO_MPU_REGION7;
constexpr std::uint32_t mpu_region7_full_access = KELVO_MPU_REGION7_FULL_ACCESS;

constexpr std::uint32_t section_shift = KELVO_SECTION_SHIFT;
constexpr std::uint32_t section_type = KELVO_SECTION_TYPE;
constexpr std::uint32_t section_b = KELVO_SECTION_B;
constexpr std::uint32_t section_c = KELVO_SECTION_C;
constexpr std::uint32_t section_bit4 = KELVO_SECTION_BIT4;
constexpr std::uint32_t section_ap_full = KELVO_SECTION_AP_FULL;
#endif

#endif
