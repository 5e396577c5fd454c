// The framebuffer description: its byte image as the kernel reads it, its creation, installation
// and removal, and its life through a whole boot against the fake firmware.
#include <gtest/gtest.h>

#include <array>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "efi_stub/entry.hpp"
#include "efi_stub/firmware.hpp"
#include "efi_stub/framebuffer.hpp"
#include "efi_stub/uefi/graphics_output.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"
#include "tests/efi_stub/fake/fake_graphics.hpp"
#include "tests/efi_stub/fake/fake_handover.hpp"
#include "tests/efi_stub/stub_globals.hpp"

namespace {

using bytes64 = std::array<std::uint8_t, 64>;

// What a kernel finds in the record, written at the numeric offsets of the layout and nowhere
// else, independently of the stub's own record type.
struct expected_record {
  std::uint16_t width, height, bits_per_pixel;
  std::uint32_t base_low, size;
  std::uint16_t line_length;
  std::uint8_t red_size, red_position, green_size, green_position, blue_size, blue_position,
      reserved_size, reserved_position;
  std::uint32_t flags, base_high;

  bytes64 image() const {
    bytes64 b{};
    auto put = [&b](std::size_t at, std::uint64_t value, int width) {
      for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(15, 0x70, 1);
    put(18, width, 2);
    put(20, height, 2);
    put(22, bits_per_pixel, 2);
    put(24, base_low, 4);
    put(28, size, 4);
    put(36, line_length, 2);
    put(38, red_size, 1);
    put(39, red_position, 1);
    put(40, green_size, 1);
    put(41, green_position, 1);
    put(42, blue_size, 1);
    put(43, blue_position, 1);
    put(44, reserved_size, 1);
    put(45, reserved_position, 1);
    put(50, 1, 2);
    put(54, flags, 4);
    put(58, base_high, 4);
    return b;
  }
};

bytes64 image_of(const void* record) {
  bytes64 b;
  std::memcpy(b.data(), record, b.size());
  return b;
}

std::string hex(const bytes64& b) {
  std::string out;
  char text[4];
  for (std::size_t i = 0; i < b.size(); ++i) {
    std::snprintf(text, sizeof text, "%02x%s", b[i], i % 16 == 15 ? "\n" : " ");
    out += text;
  }
  return out;
}

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode_info(UINT32 width, UINT32 height, INT32 format,
                                               EFI_PIXEL_BITMASK masks, UINT32 pixels_per_line) {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
  info.HorizontalResolution = width;
  info.VerticalResolution = height;
  info.PixelFormat = static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(format);
  info.PixelInformation = masks;
  info.PixelsPerScanLine = pixels_per_line;
  return info;
}

TEST(FramebufferRecord, FilledFromTheCurrentMode) {
  struct row {
    const char* what;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
    EFI_PHYSICAL_ADDRESS base;
    expected_record expected;
  };
  // clang-format off
  const row rows[] = {
      {"1920x1080 blue-green-red", mode_info(1920, 1080, 1, {}, 1920), 0x40000000,
       {1920, 1080, 32, 0x40000000, 7680 * 1080, 7680, 8, 16, 8, 8, 8, 0, 8, 24, 1, 0}},
      {"640x480 red-green-blue, wider lines", mode_info(640, 480, 0, {}, 672), 0x10000000,
       {640, 480, 32, 0x10000000, 2688 * 480, 2688, 8, 0, 8, 8, 8, 16, 8, 24, 1, 0}},
      {"masks are ignored for the 8-bit formats",
       mode_info(800, 600, 0, {0xF800, 0x7E0, 0x1F, 0}, 800), 0x10000000,
       {800, 600, 32, 0x10000000, 3200 * 600, 3200, 8, 0, 8, 8, 8, 16, 8, 24, 1, 0}},
      {"bit masks 5-6-5", mode_info(800, 600, 2, {0xF800, 0x07E0, 0x001F, 0}, 800), 0x10000000,
       {800, 600, 16, 0x10000000, 1600 * 600, 1600, 5, 11, 6, 5, 5, 0, 0, 0, 1, 0}},
      {"bit masks with a gap: spans summed",
       mode_info(640, 480, 2, {0x00FF0000, 0x000000FF, 0, 0}, 640), 0x10000000,
       {640, 480, 16, 0x10000000, 1280 * 480, 1280, 8, 16, 8, 0, 0, 0, 0, 0, 1, 0}},
      {"bit masks 8-8-8-8 with reserved bits",
       mode_info(1024, 768, 2, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 1024), 0x10000000,
       {1024, 768, 32, 0x10000000, 4096 * 768, 4096, 8, 0, 8, 8, 8, 16, 8, 24, 1, 0}},
      {"a mask with holes counts as its span",
       mode_info(100, 10, 2, {0x0F0F, 0, 0, 0}, 100), 0x10000000,
       {100, 10, 12, 0x10000000, 150 * 10, 150, 12, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
      {"framebuffer at 6 GiB", mode_info(800, 600, 1, {}, 800), 0x180000000ull,
       {800, 600, 32, 0x80000000, 3200 * 600, 3200, 8, 16, 8, 8, 8, 0, 8, 24, 3, 1}},
      {"line length keeps its low 16 bits", mode_info(16384, 16, 1, {}, 16384), 0x10000000,
       {16384, 16, 32, 0x10000000, 0, 0, 8, 16, 8, 8, 8, 0, 8, 24, 1, 0}},
      {"width and height keep their low 16 bits", mode_info(70000, 65537, 1, {}, 16), 0x10000000,
       {4464, 1, 32, 0x10000000, 64, 64, 8, 16, 8, 8, 8, 0, 8, 24, 1, 0}},
      {"size is line length times height in 32 bits", mode_info(16000, 65535, 1, {}, 16000),
       0x10000000, {16000, 65535, 32, 0x10000000, 64000u * 65535u, 64000, 8, 16, 8, 8, 8, 0, 8, 24,
                    1, 0}},
      {"a blt-only mode reported after a failed change: as blue-green-red",
       mode_info(800, 600, 3, {}, 800), 0,
       {800, 600, 32, 0, 3200 * 600, 3200, 8, 16, 8, 8, 8, 0, 8, 24, 1, 0}},
  };
  // clang-format on
  for (const row& r : rows) {
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info = r.info;
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
    mode.MaxMode = 1;
    mode.Info = &info;
    mode.SizeOfInfo = sizeof info;
    mode.FrameBufferBase = r.base;
    framebuffer_record record{};
    fill_framebuffer_record(&record, &mode);
    bytes64 want = r.expected.image();
    EXPECT_EQ(image_of(&record), want) << r.what << "\ngot:\n"
                                       << hex(image_of(&record)) << "want:\n"
                                       << hex(want);
  }
}

TEST(FramebufferRecord, PixelDepth) {
  struct row {
    INT32 format;
    EFI_PIXEL_BITMASK masks;
    std::uint8_t depth;
  };
  const row rows[] = {
      {0, {}, 32},
      {1, {0xF800, 0x07E0, 0x001F, 0}, 32},
      {2, {0xF800, 0x07E0, 0x001F, 0}, 16},
      {2, {0x00FF0000, 0x000000FF, 0, 0}, 24},  // bits 0 to 23, the gap included
      {2, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 32},
      {2, {0, 0, 0, 0x80000000}, 1},
      {2, {0, 0, 0, 0}, 0},
      {3, {}, 32},
      {-1, {0xF, 0, 0, 0}, 32},
  };
  for (const row& r : rows)
    EXPECT_EQ(pixel_depth(r.format, r.masks), r.depth)
        << "format " << r.format << " masks " << std::hex << r.masks.RedMask << " "
        << r.masks.GreenMask << " " << r.masks.BlueMask << " " << r.masks.ReservedMask;
}

TEST(FramebufferRecord, MaskPositionAndWidth) {
  struct row {
    std::uint32_t mask;
    std::uint8_t position, size;
  };
  const row rows[] = {
      {0, 0, 0},           {1, 0, 1},           {0x80000000, 31, 1},
      {0xF800, 11, 5},     {0x07E0, 5, 6},      {0x0F0F, 0, 12},
      {0xFFFFFFFF, 0, 32}, {0x00FF0000, 16, 8}, {0x80000001, 0, 32},
  };
  for (const row& r : rows) {
    std::uint8_t position = 0xEE, size = 0xEE;
    mask_position_width(r.mask, &position, &size);
    EXPECT_EQ(position, r.position) << std::hex << r.mask;
    EXPECT_EQ(size, r.size) << std::hex << r.mask;
  }
}

// ---------------------------------------------------------------------------------------------
// Creation and removal

class FramebufferTable : public ::testing::Test {
 protected:
  void SetUp() override { reset_stub_globals(); }
  void TearDown() override { reset_stub_globals(); }

  std::vector<std::string> services() const {
    std::vector<std::string> out;
    for (const fake::call& c : fw.calls()) out.push_back(c.service + "(" + c.detail + ")");
    return out;
  }

  fake::firmware fw;
};

TEST_F(FramebufferTable, CreatedZeroedAndInstalled) {
  framebuffer_record* record = create_framebuffer_record();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(services(),
            (std::vector<std::string>{"AllocatePool(EfiACPIReclaimMemory, 64)",
                                      "InstallConfigurationTable(Framebuffer, table)"}));
  EXPECT_EQ(fw.configuration_table(KELVO_EFI_FRAMEBUFFER_GUID), record);
  EXPECT_EQ(image_of(record), bytes64{});  // the fake's fresh pool is 0xA5 throughout
  ASSERT_EQ(fw.pool_blocks().size(), 1u);
  EXPECT_EQ(fw.pool_blocks()[0].type, EfiACPIReclaimMemory);
  EXPECT_EQ(fw.pool_blocks()[0].size, 64u);

  fw.clear_log();
  release_framebuffer_record(record);
  EXPECT_EQ(fw.calls().size(), 2u);
  EXPECT_EQ(fw.calls()[0].service + "(" + fw.calls()[0].detail + ")",
            "InstallConfigurationTable(Framebuffer, null)");
  EXPECT_EQ(fw.calls()[1].service, "FreePool");
  EXPECT_EQ(fw.configuration_table(KELVO_EFI_FRAMEBUFFER_GUID), nullptr);
  EXPECT_EQ(fw.configuration_table_count(), 0u);
  EXPECT_TRUE(fw.pool_blocks().empty());
}

TEST_F(FramebufferTable, CreationFailures) {
  struct row {
    const char* service;
    std::vector<std::string> calls;
  };
  const row rows[] = {
      {"AllocatePool", {"AllocatePool"}},
      {"InstallConfigurationTable", {"AllocatePool", "InstallConfigurationTable", "FreePool"}},
  };
  for (const row& r : rows) {
    fw.clear_log();
    fw.fail_call(r.service, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(create_framebuffer_record(), nullptr) << r.service;
    EXPECT_EQ(fw.names(), r.calls) << r.service;
    EXPECT_TRUE(fw.pool_blocks().empty()) << r.service;
    EXPECT_EQ(fw.configuration_table_count(), 0u) << r.service;
    EXPECT_EQ(fw.console_text(), "") << r.service;
  }
}

TEST_F(FramebufferTable, ReleaseOfNothingAndARefusedRemoval) {
  release_framebuffer_record(nullptr);
  EXPECT_TRUE(fw.calls().empty());

  framebuffer_record* record = create_framebuffer_record();
  ASSERT_NE(record, nullptr);
  fw.clear_log();
  fw.fail_call("InstallConfigurationTable", 1, EFI_NOT_FOUND);
  release_framebuffer_record(record);
  EXPECT_EQ(fw.names(), (std::vector<std::string>{"InstallConfigurationTable", "FreePool"}));
  EXPECT_TRUE(fw.pool_blocks().empty());
  EXPECT_EQ(fw.console_text(), "");
}

// ---------------------------------------------------------------------------------------------
// Through a whole boot: the real boot flow, placement, device tree and exit of the stub, with the
// start-up stage's hand-over caught.

class FramebufferBoot : public fresh_firmware_test {
 protected:
  // Runs the image; true when it reached the hand-over.
  bool boot(const char16_t* options) {
    fw().set_load_options(options);
    fake::handover_catcher catcher;
    if (setjmp(catcher.jump) == 0) {
      status = image_entry(fw().image_handle(), fw().table());
      return false;
    }
    return catcher.called;
  }

  // The record as the kernel finds it: through the configuration table.
  const framebuffer_record* installed() const {
    return static_cast<const framebuffer_record*>(
        fw().configuration_table(KELVO_EFI_FRAMEBUFFER_GUID));
  }

  std::size_t framebuffer_pool_blocks() const {
    std::size_t n = 0;
    for (const fake::pool_block& b : fw().pool_blocks())
      if (b.type == EfiACPIReclaimMemory && b.size == sizeof(framebuffer_record)) ++n;
    return n;
  }

  std::size_t framebuffer_installs(bool with_table) const {
    std::size_t n = 0;
    for (const fake::call& c : fw().calls())
      if (c.service == "InstallConfigurationTable" &&
          c.detail == (with_table ? "Framebuffer, table" : "Framebuffer, null"))
        ++n;
    return n;
  }

  EFI_STATUS status = EFI_SUCCESS;
};

TEST_F(FramebufferBoot, KernelFindsTheModeThatWasSet) {
  fake::graphics_output ramfb(fw(), fake::ramfb_modes(), 1);
  ramfb.set_frame_buffer_base(0x7F000000);
  ASSERT_TRUE(boot(u"console=ttyAMA0 video=efifb:mode=2")) << std::hex << status;
  EXPECT_TRUE(fw().exited());
  EXPECT_EQ(ramfb.set_mode_calls, std::vector<UINT32>{2});
  const framebuffer_record* record = installed();
  ASSERT_NE(record, nullptr);
  expected_record want{1024, 768, 32, 0x7F000000, 4096 * 768, 4096, 8, 16, 8, 8, 8, 0, 8, 24, 1, 0};
  EXPECT_EQ(image_of(record), want.image()) << hex(image_of(record));
  EXPECT_EQ(framebuffer_pool_blocks(), 1u);
  EXPECT_EQ(framebuffer_installs(false), 0u);
}

TEST_F(FramebufferBoot, NoUsableOutputRemovesTheRecord) {
  fake::graphics_output gpu(fw(), {fake::blt_only(1280, 800), fake::blt_only(1024, 768)}, 0,
                            fake::console_tag);
  ASSERT_TRUE(boot(u"video=efifb:auto")) << std::hex << status;
  EXPECT_EQ(installed(), nullptr);
  EXPECT_EQ(framebuffer_installs(true), 1u);
  EXPECT_EQ(framebuffer_installs(false), 1u);
  EXPECT_EQ(framebuffer_pool_blocks(), 0u);
  EXPECT_TRUE(gpu.set_mode_calls.empty());
}

TEST_F(FramebufferBoot, LaterFailureRemovesTheRecord) {
  fake::graphics_output ramfb(fw(), fake::ramfb_modes(), 1);
  fw().intercept = [](const fake::call& c) -> std::optional<EFI_STATUS> {
    if (c.service == "ExitBootServices") return EFI_DEVICE_ERROR;
    return std::nullopt;
  };
  EXPECT_FALSE(boot(u"quiet"));
  EXPECT_TRUE(EFI_ERROR(status));
  EXPECT_EQ(installed(), nullptr);
  EXPECT_EQ(framebuffer_installs(true), 1u);
  EXPECT_EQ(framebuffer_installs(false), 1u);
  EXPECT_EQ(framebuffer_pool_blocks(), 0u);
}

TEST_F(FramebufferBoot, SetUpFailuresLeaveNoRecordAndTheBootGoesOn) {
  struct row {
    const char* what;
    const char* service;
    unsigned nth;  // counted after the flow's graphics probe
    bool released;  // a record was made, then removed again
    std::size_t locate_calls;
  };
  const row rows[] = {
      {"record not allocated", "AllocatePool", 1, false, 1},
      {"record not installed", "InstallConfigurationTable", 1, false, 1},
      {"no handle list", "AllocatePool", 2, true, 1},
      {"handles not listed", "LocateHandle", 1, true, 2},
  };
  for (const row& r : rows) {
    restart();
    fake::graphics_output ramfb(fw(), fake::ramfb_modes(), 1);
    // The switch is armed at the probe, so that the calls before the graphics step do not count.
    bool armed = false;
    fw().intercept = [&](const fake::call& c) -> std::optional<EFI_STATUS> {
      if (!armed && c.service == "LocateHandle") {
        armed = true;
        fw().fail_call(r.service, r.nth, EFI_OUT_OF_RESOURCES);
      }
      return std::nullopt;
    };
    EXPECT_TRUE(boot(u"")) << r.what;
    EXPECT_EQ(installed(), nullptr) << r.what;
    EXPECT_EQ(framebuffer_pool_blocks(), 0u) << r.what;
    EXPECT_EQ(fw().count("LocateHandle"), r.locate_calls) << r.what;
    EXPECT_EQ(framebuffer_installs(false), r.released ? 1u : 0u) << r.what;
    EXPECT_EQ(fw().console_text().find("ERROR"), std::string::npos) << r.what;
    fw().intercept = nullptr;
  }
}

}  // namespace
