// Image memory protection through the memory attribute protocol, against the fake firmware's
// page-granular attribute map.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "efi_stub/memory_protection.hpp"
#include "efi_stub/options.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"
#include "tests/efi_stub/fake/fake_memory_attribute.hpp"
#include "tests/efi_stub/stub_globals.hpp"

namespace {

// Checks which memory attribute calls protect_image_memory makes for an image, what it prints, and
// which attributes the pages end up with. The expected path is to locate the protocol, read the
// attributes of the whole region, make the code part read-only, and then make one more change that
// depends on whether the region was already non-executable. A failed step ends the sequence. Tests
// that need the protocol must create a fake::memory_attribute on the current firmware first.
constexpr std::uint32_t base = 0x48000000;
// With these sizes the code covers three pages from 0x48000000 and the data the two pages from
// 0x48003000, which is the 0x2000 length in the expected calls.
constexpr std::uint32_t code = 0x3000;
constexpr std::uint32_t total = 0x5000;

class MemoryProtection : public fresh_firmware_test {
 protected:
  // The protocol's calls, as "Get(base, length, attributes)".
  std::vector<std::string> attribute_calls() {
    std::vector<std::string> out;
    const std::string prefix = "MemoryAttribute.";
    // rfind with position 0 can match at the start alone, so this is a prefix test that drops
    // LocateProtocol and other services. "MemoryAttribute.Set" with its detail becomes
    // "Set(0x48000000, 0x3000, 0x20000)".
    for (const fake::call& c : fw().calls())
      if (c.service.rfind(prefix, 0) == 0)
        out.push_back(c.service.substr(prefix.size()) + "(" + c.detail + ")");
    return out;
  }
};

// No fake protocol is created here, so the lookup fails. Comparing the full list of names proves
// that nothing else was called, and a missing protocol is not worth a warning.
TEST_F(MemoryProtection, FirmwareWithoutTheProtocolIsLeftAlone) {
  protect_image_memory(base, total, code);
  EXPECT_EQ(fw().names(), std::vector<std::string>{"LocateProtocol"});
  EXPECT_EQ(fw().calls()[0].detail, "MemoryAttribute");
  EXPECT_EQ(fw().console_text(), "");
}

// 0x20000 is EFI_MEMORY_RO and 0x4000 is EFI_MEMORY_XP. If the region starts with XP, clearing it
// on the code is enough, as the data already has it; otherwise XP is set on the data. Both ways
// end with the same protection.
TEST_F(MemoryProtection, CodeBecomesReadOnlyAndExecutableDataNonExecutable) {
  struct row {
    const char* what;
    UINT64 region;  // the attributes of every page beforehand
    std::uint32_t code_size;
    std::vector<std::string> calls;
    std::string console;
  };
  // clang-format off
  const row rows[] = {
      {"region already non-executable: only the code part is touched", EFI_MEMORY_XP, code,
       {"Get(0x48000000, 0x5000, 0x0)", "Set(0x48000000, 0x3000, 0x20000)",
        "Clear(0x48000000, 0x3000, 0x4000)"},
       ""},
      {"executable region: the data part is closed", 0, code,
       {"Get(0x48000000, 0x5000, 0x0)", "Set(0x48000000, 0x3000, 0x20000)",
        "Set(0x48003000, 0x2000, 0x4000)"},
       ""},
      {"other attributes do not matter", EFI_MEMORY_WB | EFI_MEMORY_RP, code,
       {"Get(0x48000000, 0x5000, 0x0)", "Set(0x48000000, 0x3000, 0x20000)",
        "Set(0x48003000, 0x2000, 0x4000)"},
       ""},
      {"all code: the data call is made with length 0 and refused", 0, total,
       {"Get(0x48000000, 0x5000, 0x0)", "Set(0x48000000, 0x5000, 0x20000)",
        "Set(0x48005000, 0x0, 0x4000)"},
       "EFI stub: WARNING: Failed to remap data region non-executable\n"},
  };
  // clang-format on
  for (const row& r : rows) {
    // Calls and console text are compared in full, so what the previous row left must be gone, and
    // the fake protocol has to be attached to the new firmware.
    restart();
    fake::memory_attribute attributes(fw());
    attributes.set_region(base, total, r.region);
    protect_image_memory(base, total, r.code_size);
    EXPECT_EQ(attribute_calls(), r.calls) << r.what;
    EXPECT_EQ(fw().console_text(), r.console) << r.what;
    // Bits other than XP and RO must survive: in the third row WB and RP are still on every page
    // afterwards.
    UINT64 kept = r.region & ~(EFI_MEMORY_XP | EFI_MEMORY_RO);
    for (std::uint32_t a = base; a < base + r.code_size; a += 0x1000)
      EXPECT_EQ(attributes.at(a), kept | EFI_MEMORY_RO) << r.what << " code page " << std::hex << a;
    // When the code fills the image, start equals end and this loop checks no page.
    for (std::uint32_t a = base + r.code_size; a < base + total; a += 0x1000)
      EXPECT_EQ(attributes.at(a), kept | EFI_MEMORY_XP) << r.what << " data page " << std::hex << a;
  }
}

// The call counts show where the sequence stops: a failed Get makes 1 call, a failed first Set 2,
// so neither Clear nor the data Set follows, and a failed Clear 3. A failed lookup stays silent.
// 0x80000007 is EFI_DEVICE_ERROR on a 32-bit platform, error code 7 with the top bit set.
TEST_F(MemoryProtection, EveryCallFailing) {
  struct row {
    UINT64 region;
    const char* service;
    std::size_t calls;  // protocol calls made
    std::string console;
  };
  const row rows[] = {
      {0, "LocateProtocol", 0, ""},
      {0, "MemoryAttribute.Get", 1,
       "EFI stub: WARNING: Failed to retrieve memory attributes for image region: 0x80000007\n"},
      {0, "MemoryAttribute.Set", 2, "EFI stub: WARNING: Failed to remap code region read-only\n"},
      {EFI_MEMORY_XP, "MemoryAttribute.Set", 2,
       "EFI stub: WARNING: Failed to remap code region read-only\n"},
      {EFI_MEMORY_XP, "MemoryAttribute.Clear", 3,
       "EFI stub: WARNING: Failed to remap code region executable\n"},
  };
  for (const row& r : rows) {
    restart();
    fake::memory_attribute attributes(fw());
    attributes.set_region(base, total, r.region);
    fw().fail_call(r.service, 1, EFI_DEVICE_ERROR);
    protect_image_memory(base, total, code);
    EXPECT_EQ(attribute_calls().size(), r.calls) << r.service;
    EXPECT_EQ(fw().console_text(), r.console) << r.service;
  }
  // The second Set, on the data part.
  restart();
  // No region is set to XP, so the third call is the Set on the data rather than a Clear on the
  // code.
  fake::memory_attribute attributes(fw());
  fw().fail_call("MemoryAttribute.Set", 2, EFI_DEVICE_ERROR);
  protect_image_memory(base, total, code);
  EXPECT_EQ(attribute_calls().size(), 3u);
  EXPECT_EQ(fw().console_text(), "EFI stub: WARNING: Failed to remap data region non-executable\n");
  // The code stays read-only after the data step fails; the earlier change is not rolled back.
  EXPECT_EQ(attributes.at(base), EFI_MEMORY_RO);
}

TEST_F(MemoryProtection, WarningsFollowTheMessageLevel) {
  fake::memory_attribute attributes(fw());
  fw().fail_call("MemoryAttribute.Get", 1, EFI_NO_MAPPING);
  message_level_limit = 4;  // quiet
  protect_image_memory(base, total, code);
  EXPECT_EQ(fw().console_text(), "");
  // Silencing the warning must not change the flow: the failed Get is still made and still ends
  // the sequence.
  EXPECT_EQ(attribute_calls().size(), 1u);
}

}  // namespace
