// The Secure Boot state from the firmware's variables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi_stub/secure_boot.hpp"
#include "tests/efi/fake/fake_firmware.hpp"
#include "tests/efi/stub_globals.hpp"

namespace {

// Runs query_secure_boot_state() on a fake firmware and checks the state it returns, what it
// prints and which variables it reads. The query reads SecureBoot, SetupMode and MokSBStateRT in
// that order and stops as soon as the answer is settled, so the list of reads shows where it
// stopped. One test walks a table of variable sets on a single firmware and therefore has to clean
// up after each row. The other two make one chosen GetVariable call fail.
class SecureBoot : public ::testing::Test {
 protected:
  void SetUp() override { reset_stub_globals(); }
  void TearDown() override { reset_stub_globals(); }
  fake::firmware fw;
};

TEST_F(SecureBoot, StateFromTheVariables) {
  struct var {
    const char16_t* name;
    const EFI_GUID* guid;
    // 6 stands for boot-service and runtime access, which makes the variable volatile; 7 adds the
    // non-volatile bit.
    UINT32 attributes;
    std::vector<std::uint8_t> data;
  };
  struct row {
    const char* what;
    std::vector<var> vars;
    secure_boot_state state;
    const char* message;
    std::vector<std::string> read;  // GetVariable calls, in order
  };
  // MokSBStateRT turns the state to disabled only as a volatile variable holding 1 under
  // MOK_VENDOR_GUID; the rows change one of these at a time. A SecureBoot of two bytes gives the
  // unknown state, while a SetupMode of two bytes counts as not being in setup mode.
  const std::vector<row> rows = {
      {"no SecureBoot", {}, sb_state_disabled, "", {"SecureBoot"}},
      {"SecureBoot 0", {{u"SecureBoot", &EFI_GLOBAL_VARIABLE, 6, {0}}},
       sb_state_disabled, "", {"SecureBoot", "SetupMode"}},
      {"setup mode",
       {{u"SecureBoot", &EFI_GLOBAL_VARIABLE, 6, {1}}, {u"SetupMode", &EFI_GLOBAL_VARIABLE, 6, {1}}},
       sb_state_disabled, "", {"SecureBoot", "SetupMode"}},
      {"volatile MokSBStateRT 1",
       {{u"SecureBoot", &EFI_GLOBAL_VARIABLE, 6, {1}},
        {u"SetupMode", &EFI_GLOBAL_VARIABLE, 6, {0}},
        {u"MokSBStateRT", &MOK_VENDOR_GUID, 6, {1}}},
       sb_state_disabled, "", {"SecureBoot", "SetupMode", "MokSBStateRT"}},
      {"non-volatile MokSBStateRT 1",
       {{u"SecureBoot", &EFI_GLOBAL_VARIABLE, 6, {1}},
        {u"SetupMode", &EFI_GLOBAL_VARIABLE, 6, {0}},
        {u"MokSBStateRT", &MOK_VENDOR_GUID, 7, {1}}},
       sb_state_enabled, "EFI stub: UEFI Secure Boot is enabled.\n",
       {"SecureBoot", "SetupMode", "MokSBStateRT"}},
      {"MokSBStateRT 2",
       {{u"SecureBoot", &EFI_GLOBAL_VARIABLE, 6, {1}},
        {u"MokSBStateRT", &MOK_VENDOR_GUID, 6, {2}}},
       sb_state_enabled, "EFI stub: UEFI Secure Boot is enabled.\n",
       {"SecureBoot", "SetupMode", "MokSBStateRT"}},
      {"MokSBStateRT under the global GUID",
       {{u"SecureBoot", &EFI_GLOBAL_VARIABLE, 6, {1}},
        {u"MokSBStateRT", &EFI_GLOBAL_VARIABLE, 6, {1}}},
       sb_state_enabled, "EFI stub: UEFI Secure Boot is enabled.\n",
       {"SecureBoot", "SetupMode", "MokSBStateRT"}},
      {"SecureBoot 1 alone", {{u"SecureBoot", &EFI_GLOBAL_VARIABLE, 6, {1}}},
       sb_state_enabled, "EFI stub: UEFI Secure Boot is enabled.\n",
       {"SecureBoot", "SetupMode", "MokSBStateRT"}},
      {"SecureBoot 2", {{u"SecureBoot", &EFI_GLOBAL_VARIABLE, 6, {2}}},
       sb_state_enabled, "EFI stub: UEFI Secure Boot is enabled.\n",
       {"SecureBoot", "SetupMode", "MokSBStateRT"}},
      {"SetupMode of two bytes",
       {{u"SecureBoot", &EFI_GLOBAL_VARIABLE, 6, {1}},
        {u"SetupMode", &EFI_GLOBAL_VARIABLE, 6, {1, 0}}},
       sb_state_enabled, "EFI stub: UEFI Secure Boot is enabled.\n",
       {"SecureBoot", "SetupMode", "MokSBStateRT"}},
      {"SecureBoot of two bytes", {{u"SecureBoot", &EFI_GLOBAL_VARIABLE, 6, {0, 0}}},
       sb_state_unknown, "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\n",
       {"SecureBoot"}},
  };
  for (const row& r : rows) {
    fake::firmware::current().clear_console();
    fw.clear_log();
    for (const var& v : r.vars) fw.put_variable(v.name, *v.guid, v.attributes, v.data);
    EXPECT_EQ(query_secure_boot_state(), r.state) << r.what;
    EXPECT_EQ(fw.console_text(), r.message) << r.what;
    std::vector<std::string> read;
    for (const fake::call& c : fw.calls())
      if (c.service == "GetVariable") read.push_back(c.detail);
    EXPECT_EQ(read, r.read) << r.what;
    for (const var& v : r.vars) {
      UINTN zero = 0;
      EFI_GUID g = *v.guid;
      // Zero attributes and size delete the variable. Rows such as "SecureBoot 1 alone" need
      // SetupMode and MokSBStateRT to be absent, so nothing may be left over from the row before.
      fw.runtime_services()->SetVariable(const_cast<CHAR16*>(v.name), &g, 0, zero, nullptr);
    }
  }
}

TEST_F(SecureBoot, UnreadableSecureBootIsUnknown) {
  // A readable 0 would give sb_state_disabled, so the unknown state shows that a failed read is
  // taken neither for 0 nor for a missing variable.
  fw.put_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 6, {0});
  fw.fail_call("GetVariable", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(query_secure_boot_state(), sb_state_unknown);
  EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\n");
}

TEST_F(SecureBoot, FailedSetupModeReadCountsAsZero) {
  fw.put_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 6, {1});
  fw.put_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, 6, {1});
  // The second read is SetupMode. Its stored 1 would give sb_state_disabled, so the enabled state
  // shows that the failed read did not count as setup mode.
  fw.fail_call("GetVariable", 2, EFI_DEVICE_ERROR);
  EXPECT_EQ(query_secure_boot_state(), sb_state_enabled);
}

}  // namespace
