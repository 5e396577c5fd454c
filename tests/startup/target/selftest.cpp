// The start-up stage's processor-level routines on the target, called one at a time under
// QEMU the way the stage calls them (all registers set, a branch with link, no stack): what
// each keeps of the stage's values, the identity section map that enable_caches builds, the
// control registers after switch-on and switch-off, and, when QEMU enters in Hyp mode, the
// hypervisor-mode helper and its hypercalls.
//
// QEMU models no caches, so a wrong cache operation stays invisible here as in the boot tests;
// what a boot cannot show is checked instead: a routine that clobbers a value the caller keeps
// in a register (the copy distance or the device-tree size, which only change what is
// cleaned), a section map whose cacheable window is wrong (QEMU ignores the C and B bits), and
// the instruction-cache bit that switch-off must leave alone.
//
// The run ends through semihosting: exit code 0 when every check passes, 1 otherwise. Nothing
// here may store an address in data: the binary runs wherever QEMU loads it.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "startup/system_register_access.hpp"
#include "startup/system_registers.h"
#include "tests/kernel/semihosting.hpp"

namespace {

void print(const char* text) { semihosting::write0(text); }

[[noreturn]] void exit_with(std::uint32_t code) { semihosting::exit_extended(code); }

void print_hex(std::uint32_t value) {
  char text[11];
  text[0] = '0';
  text[1] = 'x';
  for (int i = 0; i < 8; ++i) {
    const unsigned digit = (value >> (28 - 4 * i)) & 0xF;
    text[2 + i] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
  }
  text[10] = '\0';
  print(text);
}

unsigned checks = 0;
unsigned failures = 0;

void expect(bool passed, const char* what, std::uint32_t got = 0, std::uint32_t wanted = 0) {
  ++checks;
  if (passed) {
    return;
  }
  if (++failures <= 30) {
    print("FAIL: ");
    print(what);
    print(": got ");
    print_hex(got);
    print(", expected ");
    print_hex(wanted);
    print("\n");
  }
}

void expect_equal(std::uint32_t got, std::uint32_t wanted, const char* what) {
  expect(got == wanted, what, got, wanted);
}

}  // namespace

// The routines under test (startup/) and the assembly helpers of selftest_routines.S.
extern "C" {
void enable_caches();
void disable_caches();
void flush_caches();
void build_flat_section_map();
void setup_hyp_helper();
void hvc_write_hvbar();
std::uint32_t hvc_run_in_hyp(void (*code)());
extern const std::uint32_t hyp_helper_vectors[8];
extern const std::uint32_t alternate_hyp_vectors[8];
// The ends of the code (selftest.ld), which the section map keeps executable.
extern const char code_section_start[];
extern const char code_end[];
void hyp_read_hvbar();

struct routine_call {
  std::uint32_t routine;
  std::uint32_t in[13];
  std::uint32_t out[13];
  std::uint32_t sp_before, sp_after;
  std::uint32_t cpsr_before, cpsr_after;
  std::uint32_t spsr_before, spsr_after;
};
static_assert(offsetof(routine_call, out) == 0x38 && offsetof(routine_call, spsr_after) == 0x80,
              "the layout that run_routine in selftest_routines.S stores into");
void run_routine(routine_call* call);
void leave_hyp_for_svc();
std::uint32_t hypercall(std::uint32_t number, std::uint32_t value);
}

namespace {

// The start-up stage's fixed registers (startup/startup_asm.inc).
constexpr unsigned kdest = 4;
constexpr unsigned lparams = 6;
constexpr unsigned machnum = 7;
constexpr unsigned distance = 8;  // also uefi_handover's device-tree size

constexpr std::uint32_t registers(std::initializer_list<unsigned> numbers) {
  std::uint32_t mask = 0;
  for (unsigned n : numbers) mask |= 1u << n;
  return mask;
}

// What the three cache operations keep (every routine behind their slots included).
constexpr std::uint32_t kept_by_cache_operations = registers({kdest, lparams, machnum, distance});

std::uint32_t address_of(const void* p) { return reinterpret_cast<std::uint32_t>(p); }
std::uint32_t address_of_routine(void (*routine)()) {
  return reinterpret_cast<std::uint32_t>(routine);
}

// Runs `routine` with recognisable values in every register but the inputs given; checks
// that the registers in `kept`, sp, the mode and masks and the SPSR come back unchanged.
routine_call call_routine(std::uint32_t routine, std::uint32_t kernel_destination, std::uint32_t r0,
                          std::uint32_t r1, std::uint32_t r2, std::uint32_t kept,
                          const char* what) {
  routine_call call;  // run_routine fills in what is not set here
  call.routine = routine;
  for (unsigned i = 0; i < 13; ++i) call.in[i] = 0x5A000000u | (i << 16) | 0x1234u;
  call.in[0] = r0;
  call.in[1] = r1;
  call.in[2] = r2;
  call.in[kdest] = kernel_destination;
  run_routine(&call);
  for (unsigned i = 0; i < 13; ++i) {
    if (kept & (1u << i)) {
      const bool kept_value = call.out[i] == call.in[i];
      expect(kept_value, what, call.out[i], call.in[i]);
      if (!kept_value) {
        const char name[] = {'r', static_cast<char>(i < 10 ? '0' + i : '1'),
                             static_cast<char>(i < 10 ? '\0' : '0' + i - 10), '\0'};
        print("      (");
        print(name);
        print(" changed)\n");
      }
    }
  }
  expect_equal(call.sp_after, call.sp_before, what);
  // Mode, T, F, I and A: the routines change neither mode nor masks.
  constexpr std::uint32_t mode_and_masks = mode_mask | psr_t | psr_f | psr_i | psr_a;
  expect_equal(call.cpsr_after & mode_and_masks, call.cpsr_before & mode_and_masks, what);
  expect_equal(call.spsr_after, call.spsr_before, what);
  return call;
}

// The processor families whose switch-on routines this test knows the results of.
enum class family { mmu_v4, mmu_v7, mpu94x, other };

family family_of(std::uint32_t midr) {
  if ((midr & 0xFF00FF00u) == 0x41009400u) return family::mpu94x;
  if ((midr & 0x000F0000u) == 0x000F0000u) return family::mmu_v7;
  const std::uint32_t architecture = (midr >> 16) & 0xF;
  if (architecture == 5 || architecture == 6 || architecture == 7) return family::mmu_v4;
  return family::other;
}

// The section attributes that the switch-on routines give the window (cache_v4.S, cache_v7.S):
// cacheable and bufferable, with bit 4 set where ARMv4 and ARMv5 need it.
constexpr std::uint32_t section_attribute_v4 = section_type | section_b | section_c | section_bit4;
constexpr std::uint32_t section_attribute_v7 = section_type | section_b | section_c;

// The descriptor that the map must hold for section i, from the rules of the map: identity,
// read and write everywhere, `attribute` inside the 256 MiB window that starts at the table
// rounded down to 256 KiB (ending at 4 GiB at the latest), and always cached every section
// from the first that holds code to the last, and at least to the one after the running
// code's section.
std::uint32_t expected_descriptor(std::uint32_t i, std::uint32_t kernel_destination,
                                  std::uint32_t attribute, std::uint32_t code) {
  const std::uint32_t table = (kernel_destination - 0x4000) & ~0x3FFFu;
  const std::uint32_t window = table & ~0x3FFFFu;
  const std::uint32_t base = i << section_shift;
  const std::uint32_t first = reinterpret_cast<std::uint32_t>(code_section_start) >> section_shift;
  const std::uint32_t last = (reinterpret_cast<std::uint32_t>(code_end) - 1) >> section_shift;
  if (i >= first && (i <= last || i <= (code >> section_shift) + 1)) {
    return base | section_ap_full | attribute;
  }
  const bool inside = base >= window && base - window < 0x10000000u;
  return base | section_ap_full | section_type | (inside ? attribute : section_bit4);
}

void check_section_map(std::uint32_t kernel_destination, std::uint32_t attribute,
                       const char* what) {
  const std::uint32_t table = (kernel_destination - 0x4000) & ~0x3FFFu;
  const auto* descriptors = reinterpret_cast<const volatile std::uint32_t*>(table);
  const std::uint32_t code = address_of_routine(&build_flat_section_map);
  unsigned wrong = 0;
  for (std::uint32_t i = 0; i < 4096; ++i) {
    const std::uint32_t wanted = expected_descriptor(i, kernel_destination, attribute, code);
    if (descriptors[i] != wanted && ++wrong <= 4) {
      expect(false, what, descriptors[i], wanted);
      print("      (section ");
      print_hex(i);
      print(")\n");
    }
  }
  expect(wrong == 0, what, wrong, 0);
}

void test_flat_section_map(std::uint32_t ram) {
  // A destination 0x8000 above a 2 MiB boundary B: the table at B + 0x4000, the window from
  // B, and the running code (near the start of RAM) below the window, still cached.
  struct map_case {
    std::uint32_t kernel_destination, attribute;
  };
  const map_case cases[] = {
      {ram + 0x408000, section_attribute_v4},
      // 0x2000 above a 16 KiB multiple M: the table ends 0x2000 below the destination, the
      // window starts at M - 0x40000, inside a section.
      {ram + 0x402000, section_attribute_v7},
  };
  for (const auto& c : cases) {
    const std::uint32_t table = (c.kernel_destination - 0x4000) & ~0x3FFFu;
    // The word after the table lies at or below the destination: never written.
    auto* after_table = reinterpret_cast<volatile std::uint32_t*>(table + 0x4000);
    *after_table = 0xC0FFEE00u;
    const routine_call call = call_routine(
        address_of_routine(&build_flat_section_map), c.kernel_destination, 0, 0, c.attribute,
        registers({2, kdest, lparams, machnum, distance, 10, 11}), "build_flat_section_map");
    expect_equal(call.out[3], table, "build_flat_section_map: the table base it returns");
    check_section_map(c.kernel_destination, c.attribute, "build_flat_section_map: descriptor");
    expect_equal(*after_table, 0xC0FFEE00u, "build_flat_section_map: the word after the table");
  }
}

void test_cache_operations(std::uint32_t ram) {
  const std::uint32_t midr = sysreg::read_midr();
  const family f = family_of(midr);
  const std::uint32_t destination = ram + 0x408000;
  const std::uint32_t range_start = ram + 0x10000, range_end = ram + 0x10100;

  // Before the caches are on, with caches_deferred set, as in the self-move and in the UEFI
  // hand-over's device-tree clean.
  call_routine(address_of_routine(&flush_caches), destination | 1, range_start, range_end, 0,
               kept_by_cache_operations, "flush_caches, caches deferred");

  call_routine(address_of_routine(&enable_caches), destination, 0, 0, 0,
               registers({kdest, lparams, machnum}), "enable_caches");
  const std::uint32_t on = sysreg::read_sctlr();
  // QEMU's ARM946E-S has no protection-unit enable: its M bit reads 0 whatever is written.
  const std::uint32_t switched_on =
      f == family::mpu94x ? sctlr_c | sctlr_i : sctlr_m | sctlr_c | sctlr_i;
  if (f != family::other) {
    expect((on & switched_on) == switched_on, "enable_caches: M, C and I on", on, switched_on);
  }
  const std::uint32_t table = (destination - 0x4000) & ~0x3FFFu;
  if (f == family::mmu_v4) {
    expect_equal(sysreg::read_ttbr0(), table, "enable_caches: TTBR0");
    expect_equal(sysreg::read_dacr(), dacr_all_manager,
                 "enable_caches: DACR, every domain manager");
    check_section_map(destination, section_attribute_v4, "enable_caches: descriptor");
  } else if (f == family::mmu_v7) {
    const std::uint32_t ttbcr = sysreg::read_ttbcr();
    expect_equal(sysreg::read_ttbr0(), table, "enable_caches: TTBR0");
    expect_equal(sysreg::read_dacr(), dacr_domain0_client, "enable_caches: DACR, domain 0 client");
    expect_equal(ttbcr & (ttbcr_eae | ttbcr_pd0 | ttbcr_n_mask), 0,
                 "enable_caches: TTBCR short descriptors, N = 0");
    expect_equal(on & (sctlr_a | sctlr_tre), 0, "enable_caches: A and TRE off");
    check_section_map(destination, section_attribute_v7, "enable_caches: descriptor");
  } else if (f == family::mpu94x) {
    constexpr std::uint32_t whole_region = mpu_region_size_4gib | mpu_region_enable;
    expect_equal(sysreg::read_mpu_data_region7(), whole_region,
                 "enable_caches: data region 7, 4 GiB from 0");
    expect_equal(sysreg::read_mpu_insn_region7(), whole_region,
                 "enable_caches: instruction region 7");
    expect_equal(sysreg::read_mpu_data_cacheable(), mpu_region7,
                 "enable_caches: data cacheable bits");
    expect_equal(sysreg::read_mpu_insn_cacheable(), mpu_region7,
                 "enable_caches: instruction cacheable bits");
    expect_equal(sysreg::read_mpu_bufferable(), mpu_region7, "enable_caches: bufferable bits");
    expect_equal(sysreg::read_mpu_data_access() & 0xFFFF, mpu_region7_full_access,
                 "enable_caches: data access permissions");
    expect_equal(sysreg::read_mpu_insn_access() & 0xFFFF, mpu_region7_full_access,
                 "enable_caches: instruction access permissions");
  }

  // With the caches on: a range within one line, one across a line boundary, an empty one
  // and one that reaches the end of the address space.
  struct range {
    std::uint32_t start, end;
  };
  const range ranges[] = {{range_start + 16, range_start + 80},
                          {range_start, range_end},
                          {range_start, range_start},
                          {0xFFFFFF80u, 0}};
  for (const auto& r : ranges) {
    call_routine(address_of_routine(&flush_caches), destination, r.start, r.end, 0,
                 kept_by_cache_operations, "flush_caches");
  }

  call_routine(address_of_routine(&disable_caches), destination, 0, 0, 0, kept_by_cache_operations,
               "disable_caches");
  const std::uint32_t off = sysreg::read_sctlr();
  if (f != family::other) {
    expect_equal(off & (sctlr_m | sctlr_c), 0, "disable_caches: M and C off");
    expect_equal(off & sctlr_i, on & sctlr_i, "disable_caches: I as it was (on)");
    // And with the instruction cache off beforehand, it stays off.
    sysreg::write_sctlr(off & ~sctlr_i);
    call_routine(address_of_routine(&disable_caches), destination, 0, 0, 0,
                 kept_by_cache_operations, "disable_caches");
    expect_equal(sysreg::read_sctlr() & sctlr_i, 0, "disable_caches: I as it was (off)");
    sysreg::write_sctlr(sysreg::read_sctlr() | (on & sctlr_i));
  }
}

// In Hyp mode and outside it the helper changes only its scratch r3: the boot loader's r0 to
// r2 and the entry status (r5) are still as they were when boot_entry goes on.
constexpr std::uint32_t kept_by_setup_hyp_helper =
    registers({0, 1, 2, kdest, 5, lparams, machnum, distance, 9, 10, 11, 12});

void test_hyp_helper() {
  const std::uint32_t midr = sysreg::read_midr();
  const std::uint32_t mpidr = sysreg::read_mpidr();
  // r0 to r2 hold values that no step of the helper writes, so that any clobber shows.
  call_routine(address_of_routine(&setup_hyp_helper), 0x40008000u, 0x0B00100Au, 0x0B00100Bu,
               0x0B00100Cu, kept_by_setup_hyp_helper, "setup_hyp_helper in Hyp mode");

  const std::uint32_t sctlr = sysreg::read_sctlr();
  expect_equal(sysreg::read_hvbar(), address_of(hyp_helper_vectors), "setup_hyp_helper: HVBAR");
  expect_equal(sysreg::read_hcr(), 0, "setup_hyp_helper: HCR");
  // HCPTR bits 13..0 other than 11 and 10 read as one whatever is written.
  expect_equal(sysreg::read_hcptr() & ~0x33FFu, 0, "setup_hyp_helper: HCPTR");
  expect_equal(sysreg::read_hstr(), 0, "setup_hyp_helper: HSTR");
  // HSCTLR's reserved bits read as one; M, A, C, I, WXN, EE and TE must be 0.
  constexpr std::uint32_t hsctlr_cleared =
      hsctlr_m | hsctlr_a | hsctlr_c | hsctlr_i | hsctlr_wxn | hsctlr_ee | hsctlr_te;
  expect_equal(sysreg::read_hsctlr() & hsctlr_cleared, 0, "setup_hyp_helper: HSCTLR");
  expect_equal(sysreg::read_hdcr() & ~hdcr_hpmn_mask, 0, "setup_hyp_helper: HDCR keeps only HPMN");
  expect_equal(sysreg::read_vpidr(), midr, "setup_hyp_helper: VPIDR");
  expect_equal(sysreg::read_vmpidr(), mpidr, "setup_hyp_helper: VMPIDR");
  expect_equal(sctlr & (sctlr_cp15ben | sctlr_itd | sctlr_sed | sctlr_wxn | sctlr_uwxn),
               sctlr_cp15ben, "setup_hyp_helper: SCTLR CP15BEN set, ITD, SED, WXN and UWXN clear");

  leave_hyp_for_svc();
  expect_equal(sysreg::read_cpsr() & mode_mask, mode_svc, "left Hyp mode for Supervisor mode");

  // Hypercall 0 through hvc_write_hvbar: result 0, only r0 and r1 changed.
  const routine_call call = call_routine(
      address_of_routine(&hvc_write_hvbar), 0x40008000u, address_of(alternate_hyp_vectors), 0, 0,
      registers({2, 3, kdest, 5, lparams, machnum, distance, 9, 10, 11, 12}), "hvc_write_hvbar");
  expect_equal(call.out[0], 0, "hypercall 0: result");
  expect_equal(hvc_run_in_hyp(&hyp_read_hvbar), address_of(alternate_hyp_vectors),
               "hypercall 0: HVBAR changed (read back through hypercall 1)");
  expect_equal(hypercall(2, address_of(hyp_helper_vectors)), 0x0BADCA11u, "hypercall 2: result");
  expect_equal(hvc_run_in_hyp(&hyp_read_hvbar), address_of(alternate_hyp_vectors),
               "hypercall 2: HVBAR unchanged");
}

}  // namespace

extern "C" [[noreturn]] void selftest_main() {
  const std::uint32_t ram = reinterpret_cast<std::uint32_t>(&selftest_main) & 0xF8000000u;
  if ((sysreg::read_cpsr() & mode_mask) == mode_hyp) {
    test_hyp_helper();
  } else {
    call_routine(address_of_routine(&setup_hyp_helper), 0x40008000u, 0x11, 0x22, 0,
                 kept_by_setup_hyp_helper, "setup_hyp_helper outside Hyp mode");
  }
  test_flat_section_map(ram);
  test_cache_operations(ram);

  print("start-up routines: ");
  print_hex(checks);
  print(" checks, ");
  print_hex(failures);
  print(failures == 0 ? " failed: passed\n" : " failed\n");
  exit_with(failures == 0 ? 0 : 1);
}
