// The processor check and the processor-state record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi_stub/cpu_mode.hpp"
#include "efi_stub/firmware.hpp"
#include "efi_stub/options.hpp"
#include "tests/efi_stub/fake/fake_cpu.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"
#include "tests/efi_stub/stub_globals.hpp"

namespace {

constexpr std::uint32_t svc_cpsr = 0x600001d3;
constexpr std::uint32_t hyp_cpsr = 0x600001da;

class CpuCheck : public loaded_stub_test {};

TEST_F(CpuCheck, RecordsModeAndControlRegister) {
  struct row {
    std::uint32_t cpsr, sctlr, hsctlr;
    const char* message;
    std::uint32_t recorded;
  };
  const row rows[] = {
      {svc_cpsr, 0x00c5187d, 0x30c50830, "EFI stub: Entering in SVC mode with MMU enabled\n",
       0x00c5187d},
      {svc_cpsr, 0x00c5187c, 0x30c50831, "EFI stub: Entering in SVC mode with MMU disabled\n",
       0x00c5187c},
      {hyp_cpsr, 0x00c5187d, 0x30c50830, "EFI stub: Entering in HYP mode with MMU disabled\n",
       0x30c50830},
      {hyp_cpsr, 0x00c5187c, 0x30c50831, "EFI stub: Entering in HYP mode with MMU enabled\n",
       0x30c50831},
  };
  for (const row& r : rows) {
    fw.clear_console();
    fake::cpu.cpsr = r.cpsr;
    fake::cpu.sctlr = r.sctlr;
    fake::cpu.hsctlr = r.hsctlr;
    ASSERT_EQ(check_cpu_and_record_mode(), EFI_SUCCESS);
    EXPECT_EQ(fw.console_text(), r.message);
    auto* record = static_cast<cpu_mode_record*>(fw.configuration_table(KELVO_EFI_CPU_MODE_GUID));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record, cpu_mode_record_ptr);
    EXPECT_EQ(record->entry_cpsr, r.cpsr);
    EXPECT_EQ(record->entry_sctlr, r.recorded);
  }
  auto blocks = fw.pool_blocks();
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.back().type, EfiLoaderData);
  EXPECT_EQ(blocks.back().size, 16u);
}

TEST_F(CpuCheck, LpaeFieldDecides) {
  for (std::uint32_t vmsa = 0; vmsa < 16; ++vmsa) {
    fw.clear_console();
    fake::cpu.id_mmfr0 = 0x10201100 | vmsa;
    bool passes = vmsa >= 5 && vmsa <= 7;
    EFI_STATUS status = check_cpu_and_record_mode();
    EXPECT_EQ(status, passes ? EFI_SUCCESS : EFI_UNSUPPORTED) << vmsa;
    if (passes) {
      EXPECT_NE(fw.configuration_table(KELVO_EFI_CPU_MODE_GUID), nullptr);
      install_configuration_table(KELVO_EFI_CPU_MODE_GUID, nullptr);
      free_pool(cpu_mode_record_ptr);
    } else {
      EXPECT_EQ(fw.console_text(),
                "EFI stub: Entering in SVC mode with MMU enabled\n"
                "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\n");
      EXPECT_EQ(fw.configuration_table(KELVO_EFI_CPU_MODE_GUID), nullptr);
    }
    EXPECT_TRUE(fw.pool_blocks().empty()) << vmsa;
  }
}

TEST_F(CpuCheck, QuietHidesTheInformationButNotTheError) {
  message_level_limit = 4;
  fake::cpu.id_mmfr0 = 4;
  EXPECT_EQ(check_cpu_and_record_mode(), EFI_UNSUPPORTED);
  EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\n");
}

TEST_F(CpuCheck, FirmwareFailures) {
  struct row {
    const char* service;
    EFI_STATUS status;
    const char* error;
  };
  const row rows[] = {
      {"AllocatePool", EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: allocate_pool() failed\n"},
      {"InstallConfigurationTable", EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: install_configuration_table() failed\n"},
  };
  for (const row& r : rows) {
    fw.clear_console();
    fw.fail_call(r.service, 1, r.status);
    EXPECT_EQ(check_cpu_and_record_mode(), r.status);
    EXPECT_EQ(fw.console_text(),
              std::string("EFI stub: Entering in SVC mode with MMU enabled\n") + r.error);
    EXPECT_TRUE(fw.pool_blocks().empty());
    EXPECT_EQ(fw.configuration_table_count(), 0u);
  }
}

TEST_F(CpuCheck, ExitRecordFollowsTheModeAtExit) {
  fake::cpu.cpsr = hyp_cpsr;
  ASSERT_EQ(check_cpu_and_record_mode(), EFI_SUCCESS);
  fake::cpu.cpsr = svc_cpsr;
  fake::cpu.sctlr = 0x00c50078;
  fw.clear_log();
  record_cpu_mode_at_exit();
  EXPECT_TRUE(fw.calls().empty());
  EXPECT_EQ(cpu_mode_record_ptr->entry_cpsr, hyp_cpsr);
  EXPECT_EQ(cpu_mode_record_ptr->exit_cpsr, svc_cpsr);
  EXPECT_EQ(cpu_mode_record_ptr->exit_sctlr, 0x00c50078u);

  fake::cpu.cpsr = hyp_cpsr;
  fake::cpu.hsctlr = 0x30c50831;
  record_cpu_mode_at_exit();
  EXPECT_EQ(cpu_mode_record_ptr->exit_sctlr, 0x30c50831u);
}

}  // namespace
