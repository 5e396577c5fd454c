// The Secure Boot state from the firmware's variables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi_stub/secure_boot.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"
#include "tests/efi_stub/stub_globals.hpp"

namespace {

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
  // clang-format off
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
  // clang-format on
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
      fw.runtime_services()->SetVariable(const_cast<CHAR16*>(v.name), &g, 0, zero, nullptr);
    }
  }
}

TEST_F(SecureBoot, UnreadableSecureBootIsUnknown) {
  fw.put_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 6, {0});
  fw.fail_call("GetVariable", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(query_secure_boot_state(), sb_state_unknown);
  EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\n");
}

TEST_F(SecureBoot, FailedSetupModeReadCountsAsZero) {
  fw.put_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 6, {1});
  fw.put_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, 6, {1});
  fw.fail_call("GetVariable", 2, EFI_DEVICE_ERROR);
  EXPECT_EQ(query_secure_boot_state(), sb_state_enabled);
}

// A GetVariable that succeeds but reports a size other than the one byte it was given room
// for, for one variable.
const char16_t* misreported_name = nullptr;
UINTN misreported_size = 0;
decltype(EFI_RUNTIME_SERVICES::GetVariable) true_get_variable = nullptr;
EFI_STATUS misreporting_get_variable(CHAR16* name, EFI_GUID* guid, UINT32* attributes, UINTN* size,
                                     void* data) {
  EFI_STATUS status = true_get_variable(name, guid, attributes, size, data);
  if (status == EFI_SUCCESS && std::u16string_view(name) == misreported_name)
    *size = misreported_size;
  return status;
}

TEST(SecureBootReads, AnotherSizeThanTheOneByteCountsAsUnreadable) {
  struct size_case {
    const char16_t* variable;
    UINTN reported;
    secure_boot_state state;
  };
  const size_case cases[] = {
      {u"SecureBoot", 0, sb_state_unknown},    {u"SecureBoot", 2, sb_state_unknown},
      {u"SetupMode", 0, sb_state_enabled},  // read as 0, not as its 1
      {u"MokSBStateRT", 2, sb_state_enabled},  // its 1 does not count
      {u"MokSBStateRT", 1, sb_state_disabled},  // the size it should report
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::string(c.variable, c.variable + std::u16string_view(c.variable).size())
                 << " reported as " << c.reported << " bytes");
    reset_stub_globals();
    fake::firmware local;
    local.put_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 6, {1});
    // Each variable but SecureBoot says "off" only when it is the one whose size is in doubt.
    const std::u16string_view doubted = c.variable;
    local.put_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, 6, {doubted == u"SetupMode"});
    local.put_variable(u"MokSBStateRT", MOK_VENDOR_GUID, 6, {doubted == u"MokSBStateRT"});
    true_get_variable = local.runtime_services()->GetVariable;
    local.runtime_services()->GetVariable = misreporting_get_variable;
    misreported_name = c.variable;
    misreported_size = c.reported;
    EXPECT_EQ(query_secure_boot_state(), c.state);
    EXPECT_EQ(
        local.console_text() == "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\n",
        c.state == sb_state_unknown);
  }
}

}  // namespace
