// Files named by `initrd=` and `dtb=` in the raw load options, against fake volumes.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "efi_stub/files.hpp"
#include "efi_stub/firmware.hpp"
#include "efi_stub/memory_map.hpp"
#include "efi_stub/pages.hpp"
#include "efi_stub/placement.hpp"
#include "tests/efi_stub/fake/fake_files.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"
#include "tests/efi_stub/stub_globals.hpp"

namespace {

// Fills a file with a pattern that depends on its seed, modulo 256: seed 1 gives 1, 8, 15 and, at
// index 37, 260 - 256 = 4. Files with different seeds differ from the first byte on, so loading
// them in the wrong order shows.
std::vector<std::uint8_t> bytes_of(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

// Concatenates without padding, which is how loaded files must lie in memory. Device path nodes
// are strung together with it too.
std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// What one load answered. The bytes are a copy, so they stay valid after the test has freed the
// pages at address.
struct load_result {
  EFI_STATUS status;
  std::uint32_t address;
  std::uint32_t size;
  std::vector<std::uint8_t> bytes;
};

// Tests compare these with the whole console text, so one additional message fails them as well.
const std::string alloc_error = "EFI stub: ERROR: Failed to allocate memory for files\n";
const std::string read_error = "EFI stub: ERROR: Failed to read file\n";

// Sets up two volumes: own sits on the device that the image was loaded from, and usb is reached
// by a device path that the converter yields for texts beginning with "usb:".
class Files : public ::testing::Test {
 protected:
  // Declared first, so it is constructed before the volumes and the converter that are built on
  // it, and destroyed after them.
  fake::firmware fw;
  fake::volume own{fw, fw.device_handle()};
  fake::volume usb{fw, nullptr, fake::vendor_path(7)};
  fake::path_from_text text{fw};
  // a takes two pages and b one, yet together their 8000 bytes still fit into two. Several
  // allocation counts below depend on this.
  const std::vector<std::uint8_t> a = bytes_of(5000, 1);
  const std::vector<std::uint8_t> b = bytes_of(3000, 2);

  void SetUp() override {
    // The stub keeps the located path converter in a global, which must not point into the
    // firmware of an earlier test.
    reset_stub_globals();
    own.add_file(u"a.img", a);
    own.add_file(u"b.img", b);
    text.map_prefix(u"usb:", fake::vendor_path(7));
  }
  void TearDown() override {
    // Whatever happened, no file or root directory stays open, and nothing stays in pool: the
    // converted device paths included.
    EXPECT_EQ(own.open_handles, 0u);
    EXPECT_EQ(usb.open_handles, 0u);
    EXPECT_EQ(own.bad_closes + usb.bad_closes, 0u);
    // Pages are not checked at this point: a test does that with expect_pages and frees them
    // itself.
    EXPECT_TRUE(fw.pool_blocks().empty());
    EXPECT_EQ(fw.pool_allocations(), fw.pool_frees());
    reset_stub_globals();
  }

  // Runs one load with fresh logs, so the counts a test reads afterwards belong to this load
  // alone. soft and hard are the highest addresses allowed for the first attempt and for the
  // retry.
  load_result load(std::u16string options, std::u16string option = u"initrd=",
                   std::uint32_t soft = 0xFFFFFFFF, std::uint32_t hard = 0xFFFFFFFF,
                   bool with_nul = true) {
    fw.set_load_options(options, with_nul);
    fw.clear_log();
    fw.clear_console();
    // The two odd values show whether the call wrote its results: zeros, a real address or nothing
    // at all.
    load_result r{EFI_ABORTED, 0xAAAA, 0xBBBB, {}};
    // The option's length goes in as bytes, not units: "initrd=" has 7 units and is passed as 14.
    r.status = load_option_files(fw.loaded_image(), option.data(),
                                 static_cast<std::int32_t>(option.size() * 2), soft, hard,
                                 &r.address, &r.size);
    // After a failure the address may still be 0xAAAA, which must not be read.
    if (r.status == EFI_SUCCESS) {
      auto* p = reinterpret_cast<const std::uint8_t*>(std::uintptr_t{r.address});
      r.bytes.assign(p, p + r.size);
    }
    return r;
  }
  // The load buffer is the only page allocation left, or none after a failure.
  void expect_pages(const load_result& r) {
    std::vector<fake::page_run> runs = fw.page_runs();
    // A successful load of size 0 counts as having no buffer either.
    if (r.status != EFI_SUCCESS || r.size == 0) {
      EXPECT_TRUE(runs.empty());
      return;
    }
    // runs[0] is read below. A failed ASSERT leaves just this helper, and the calling test goes
    // on.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].address, r.address);
    EXPECT_EQ(runs[0].pages, pages_of(r.size));
    EXPECT_EQ(runs[0].type, EfiLoaderData);
  }
  // Rounds up to whole pages: 5000 gives 9095 / 4096 = 2, and 4096 gives 8191 / 4096 = 1.
  static std::size_t pages_of(std::size_t bytes) { return (bytes + 4095) / 4096; }
};

TEST_F(Files, NamedFilesLoadOneBehindTheOther) {
  struct load_case {
    std::u16string options;
    std::vector<std::u16string> opened;
    std::vector<std::uint8_t> expected;
  };
  // An empty expected stands for EFI_NOT_FOUND. In the quoted case the closing quote becomes part
  // of the name, and no file is called that.
  const load_case cases[] = {
      {u"initrd=a.img", {u"a.img"}, a},
      {u"root=/dev/vda initrd=a.img initrd=b.img quiet", {u"a.img", u"b.img"}, joined({a, b})},
      {u"initrd=b.img\ninitrd=a.img", {u"b.img", u"a.img"}, joined({b, a})},
      // No word boundary, and quotes mean nothing here.
      {u"xinitrd=a.img", {u"a.img"}, a},
      {u"\"initrd=a.img\"", {u"a.img\""}, {}},
      // Leading separators are skipped, the others become backslashes.
      {u"initrd=//a.img", {u"a.img"}, a},
      {u"initrd=\\a.img", {u"a.img"}, a},
  };
  for (const load_case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.options.begin(), c.options.end()));
    own.opened.clear();
    load_result r = load(c.options);
    EXPECT_EQ(own.opened, c.opened);
    if (c.expected.empty()) {
      EXPECT_EQ(r.status, EFI_NOT_FOUND);
      continue;
    }
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(r.size, c.expected.size());
    EXPECT_EQ(r.bytes, c.expected);
    expect_pages(r);
    EXPECT_EQ(fw.console_text(), "");
    // Gives the buffer back so that expect_pages finds a single run in the next round too. The
    // size comes before the address here.
    free_pages_range(r.size, r.address);
  }
}

TEST_F(Files, PathsWithoutADeviceOpenOnTheImagesOwnVolume) {
  own.add_file(u"boot\\a.img", a);
  // Both forms lose their leading separator before anything else happens. The slash in the middle
  // turns into a backslash for the file's name, but not for the converter.
  for (std::u16string options : {u"initrd=/boot/a.img", u"initrd=\\boot/a.img"}) {
    own.opened.clear();
    load_result r = load(options);
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(own.opened, std::vector<std::u16string>{u"boot\\a.img"});
    // The text went to the converter as it stood, separators and all.
    EXPECT_EQ(text.converted.back(), u"boot/a.img");
    free_pages_range(r.size, r.address);
  }
}

TEST_F(Files, NoOccurrenceMeansNotReady) {
  struct absent_case {
    std::u16string options;
    bool with_nul;
  };
  // with_nul set to false makes the text end with its last character, so a search that relied on a
  // terminator would run past it. "initrd" is one unit shorter than the option looked for.
  const absent_case cases[] = {
      {u"", true},
      {u"quiet", true},
      {u"dtb=a.img", true},
      {u"quiet initrd=", false},  // the option ends the text: nothing follows it
      {u"initrd", false},
  };
  for (const absent_case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.options.begin(), c.options.end()));
    load_result r = load(c.options, u"initrd=", 0xFFFFFFFF, 0xFFFFFFFF, c.with_nul);
    EXPECT_EQ(r.status, EFI_NOT_READY);
    // EFI_NOT_READY sets both results to 0, unlike the failures further down, which leave 0xAAAA
    // and 0xBBBB as they were.
    EXPECT_EQ(r.address, 0u);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(fw.count("AllocatePages"), 0u);
  }
}

TEST_F(Files, LoadOptionsWithoutTextMeanNotReady) {
  // A firmware may leave LoadOptions NULL and still give a size: that counts as no text.
  for (std::uint32_t options_size : {0u, 2u, 10u, 64u}) {
    SCOPED_TRACE(options_size);
    // With a null pointer, the size must not tempt the search into reading 64 bytes from address
    // 0.
    fw.set_load_options_raw(nullptr, options_size);
    std::uint32_t address = 1, size = 1;
    // "dtb=" has 4 units, so its length is 8 bytes.
    EXPECT_EQ(load_option_files(fw.loaded_image(), u"dtb=", 8, ~0u, ~0u, &address, &size),
              EFI_NOT_READY);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(size, 0u);
  }
}

TEST_F(Files, MissingOutPointers) {
  fw.set_load_options(u"initrd=a.img");
  fw.clear_log();
  std::uint32_t value = 0;
  EXPECT_EQ(load_option_files(fw.loaded_image(), u"initrd=", 14, ~0u, ~0u, nullptr, &value),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(load_option_files(fw.loaded_image(), u"initrd=", 14, ~0u, ~0u, &value, nullptr),
            EFI_INVALID_PARAMETER);
  // The pointers are checked before the first firmware call, so there is nothing to undo.
  EXPECT_TRUE(fw.calls().empty());
}

TEST_F(Files, NameEndsAtSpaceLineFeedOrNulOnlyAndAt255Units) {
  // 255 units is the longest name that is kept, so this file can be opened by its full name.
  const std::u16string long_name(255, u'n');
  own.add_file(long_name, a);
  own.add_file(u"t\tx\ry", b);
  struct name_case {
    std::u16string options;
    std::vector<std::u16string> opened;
  };
  // Tab and carriage return belong to a name. Of 300 units, 255 are opened and the other 45 are
  // passed over, because they hold no further option.
  const name_case cases[] = {
      {u"initrd=t\tx\ry z", {u"t\tx\ry"}},
      {u"initrd=a.img\nb.img", {u"a.img"}},
      {u"initrd=" + std::u16string(300, u'n'), {long_name}},
      // What is cut off stays in the text and is searched on.
      {u"initrd=" + long_name + u"initrd=b.img", {long_name, u"b.img"}},
  };
  for (const name_case& c : cases) {
    own.opened.clear();
    load_result r = load(c.options);
    EXPECT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(own.opened, c.opened);
    free_pages_range(r.size, r.address);
  }
}

TEST_F(Files, EmptyNameIsOpenedLikeAnyOther) {
  // The space right behind the equals sign ends the name at length 0. This differs from an option
  // that ends the text, which counts as not given and yields EFI_NOT_READY.
  load_result r = load(u"initrd= quiet");
  EXPECT_EQ(r.status, EFI_NOT_FOUND);
  EXPECT_EQ(own.opened, std::vector<std::u16string>{u""});
  EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to open file: \n");
}

TEST_F(Files, PagesGrowOnlyWhenThePageCountDoes) {
  own.add_file(u"k1", bytes_of(1000, 3));
  own.add_file(u"k2", bytes_of(1000, 4));
  own.add_file(u"k3", bytes_of(1000, 5));
  own.add_file(u"e1", {});
  own.add_file(u"e2", {});

  // The total goes 1000, 2000, 3000 and stays within the first page, so the three reads share one
  // allocation.
  load_result r = load(u"initrd=k1 initrd=k2 initrd=k3");
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.size, 3000u);
  EXPECT_EQ(fw.count("AllocatePages"), 1u);
  EXPECT_EQ(fw.count("File.Read"), 3u);
  expect_pages(r);
  free_pages_range(r.size, r.address);

  // Growing copies what was loaded and gives the old pages back.
  r = load(u"initrd=k1 initrd=a.img initrd=e1 initrd=b.img");
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.bytes, joined({bytes_of(1000, 3), a, b}));
  EXPECT_EQ(fw.count("AllocatePages"), 3u);
  EXPECT_EQ(fw.count("FreePages"), 2u);
  expect_pages(r);
  free_pages_range(r.size, r.address);

  // Empty files alone add up to a total of 0, which is reported like an option that does not
  // occur.
  r = load(u"initrd=e1 initrd=e2");
  EXPECT_EQ(r.status, EFI_NOT_READY);
  EXPECT_EQ(r.address, 0u);
  EXPECT_EQ(r.size, 0u);
  EXPECT_EQ(fw.count("AllocatePages"), 0u);
}

TEST_F(Files, ReadsAsOftenAsTheFirmwareNeeds) {
  // At most 1024 bytes arrive per read: four full reads make 4096, and a fifth brings the
  // remaining 904. No sixth read is made to look for the end of the file.
  own.read_limit = 1024;
  load_result r = load(u"initrd=a.img");
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.bytes, a);
  EXPECT_EQ(fw.count("File.Read"), 5u);
  free_pages_range(r.size, r.address);
}

TEST_F(Files, SoftLimitFirstThenHardLimitOnlyForLackOfRoom) {
  // The limit names the last usable byte, hence the minus 1: the buffer must end within the first
  // 16 MiB of the arena.
  const std::uint32_t soft = static_cast<std::uint32_t>(fw.arena_base() + (16u << 20)) - 1;
  const std::uint32_t hard = 0xFFFFFFFF;
  struct limit_case {
    std::uint32_t soft;
    EFI_STATUS first_answer;  // of the allocation below the first limit
    EFI_STATUS expected;
    std::vector<std::uint32_t> limits;  // asked for, in order
  };
  // Only EFI_OUT_OF_RESOURCES leads to a second attempt at the hard limit, while EFI_NOT_FOUND is
  // passed on at once. When both limits are equal, asking again would be pointless and does not
  // happen.
  const limit_case cases[] = {
      {soft, EFI_SUCCESS, EFI_SUCCESS, {soft}},
      {soft, EFI_OUT_OF_RESOURCES, EFI_SUCCESS, {soft, hard}},
      {soft, EFI_NOT_FOUND, EFI_NOT_FOUND, {soft}},
      {hard, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, {hard}},
  };
  for (const limit_case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << "soft " << c.soft << ", first answer " << c.first_answer);
    if (c.first_answer != EFI_SUCCESS) fw.fail_call("AllocatePages", 1, c.first_answer);
    fw.set_load_options(u"initrd=a.img");
    fw.clear_log();
    fw.clear_console();
    std::uint32_t address = 0, size = 0;
    EXPECT_EQ(load_option_files(fw.loaded_image(), u"initrd=", 14, c.soft, hard, &address, &size),
              c.expected);
    std::vector<std::uint32_t> limits;
    for (const fake::call& call : fw.calls()) {
      if (call.service != "AllocatePages") continue;
      // The logged detail of AllocatePages ends with the requested address in hexadecimal, so the
      // limit is whatever follows the last comma.
      limits.push_back(static_cast<std::uint32_t>(
          std::stoull(call.detail.substr(call.detail.rfind(", ") + 2), nullptr, 16)));
    }
    EXPECT_EQ(limits, c.limits);
    EXPECT_EQ(fw.console_text(), c.expected == EFI_SUCCESS ? "" : alloc_error);
    if (c.expected == EFI_SUCCESS) {
      // a.img has 5000 bytes; its last byte must respect the limit of the attempt that succeeded.
      EXPECT_LE(address + 5000 - 1, c.first_answer == EFI_SUCCESS ? c.soft : hard);
      free_pages_range(size, address);
    }
  }
}

TEST_F(Files, DevicePathTextChoosesTheVolume) {
  usb.add_file(u"\\dir\\x.img", b);
  // The first name has no device and opens on own, the second goes to usb. Both files still end up
  // in one buffer.
  load_result r = load(u"initrd=a.img initrd=usb:\\dir/x.img");
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.bytes, joined({a, b}));
  EXPECT_EQ(usb.opened, std::vector<std::u16string>{u"\\dir\\x.img"});
  // The protocol is located once and kept.
  EXPECT_EQ(fw.count("LocateProtocol"), 1u);
  EXPECT_NE(cached_path_from_text, nullptr);
  free_pages_range(r.size, r.address);
  // The log was cleared but the global was not, so the second load finds the converter without
  // locating it again.
  r = load(u"initrd=usb:\\dir\\x.img");
  EXPECT_EQ(fw.count("LocateProtocol"), 0u);
  free_pages_range(r.size, r.address);
}

TEST_F(Files, VolumeThatCannotBeOpenedFallsBackOnlyForNotFoundAndUnsupported) {
  own.add_file(u"\\x.img", b);
  struct volume_case {
    EFI_STATUS answer;
    EFI_STATUS expected;
    std::string console;
  };
  // The message is printed in all three cases, even where the fallback to own then makes the load
  // succeed. EFI_DEVICE_ERROR ends the load without trying own.
  const volume_case cases[] = {
      {EFI_NOT_FOUND, EFI_SUCCESS, "EFI stub: ERROR: Failed to open volume\n"},
      {EFI_UNSUPPORTED, EFI_SUCCESS, "EFI stub: ERROR: Failed to open volume\n"},
      {EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to open volume\n"},
  };
  for (const volume_case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.answer);
    own.opened.clear();
    // Set before load clears the log; the injected failure outlasts that and hits the first
    // OpenVolume of the load, the one for usb.
    fw.fail_call("Volume.OpenVolume", 1, c.answer);
    load_result r = load(u"initrd=usb:\\x.img");
    EXPECT_EQ(r.status, c.expected);
    EXPECT_EQ(fw.console_text(), c.console);
    // The fallback uses the node's text, which has replaced the command line's name.
    EXPECT_EQ(own.opened, c.expected == EFI_SUCCESS ? std::vector<std::u16string>{u"\\x.img"}
                                                    : std::vector<std::u16string>{});
    expect_pages(r);
    if (r.status == EFI_SUCCESS) free_pages_range(r.size, r.address);
  }
}

TEST_F(Files, NoDeviceNoProtocolOrNoFileSystemIsNoError) {
  // Without a usable device path the whole name is looked up on own, prefix included, so own needs
  // files with such names.
  own.add_file(u"usb:x.img", a);
  own.add_file(u"nofs:x.img", a);
  // A path that no volume was installed for: the conversion works, but no file system is found.
  text.map_prefix(u"nofs:", fake::vendor_path(99));
  for (std::u16string options : {u"initrd=nofs:x.img", u"initrd=usb:x.img"}) {
    own.opened.clear();
    // answer_null stays set for the rest of the test, so this case has to come last.
    if (options == u"initrd=usb:x.img") text.answer_null = true;
    load_result r = load(options);
    ASSERT_EQ(r.status, EFI_SUCCESS);
    // substr(7) drops "initrd=" and leaves the name as it was written.
    EXPECT_EQ(own.opened, std::vector<std::u16string>{options.substr(7)});
    EXPECT_EQ(fw.console_text(), "");
    free_pages_range(r.size, r.address);
  }
}

// Stands outside the fixture, whose firmware already has a converter installed.
TEST(FilesWithoutPathProtocol, OwnVolumeIsUsed) {
  // No protocol at all, and one that the firmware finds but hands out as NULL.
  for (bool null_interface : {false, true}) {
    SCOPED_TRACE(null_interface);
    fake::firmware fw;
    // Without the reset, a converter cached by an earlier test would be used instead of being
    // located in this firmware.
    reset_stub_globals();
    fake::volume own(fw, fw.device_handle());
    own.add_file(u"a.img", bytes_of(10, 0));
    if (null_interface) {
      // LocateProtocol then succeeds with a null interface, which has to count as no protocol.
      fw.install_protocol(fw.new_handle(), EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, nullptr);
    }
    fw.set_load_options(u"initrd=a.img initrd=a.img");
    std::uint32_t address = 0, size = 0;
    ASSERT_EQ(load_option_files(fw.loaded_image(), u"initrd=", 14, ~0u, ~0u, &address, &size),
              EFI_SUCCESS);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(cached_path_from_text, nullptr);
    // Nothing was cached, so the second file asks again; with a real converter one call serves
    // both files.
    EXPECT_EQ(fw.count("LocateProtocol"), 2u);
    EXPECT_EQ(fw.console_text(), "");
  }
}

TEST_F(Files, RemainingPathThatIsNoFileNodeFails) {
  // The mapped path leads to the usb device and goes on with a vendor node where a file name is
  // expected.
  text.map_prefix(u"odd:", fake::vendor_path(7), fake::vendor_node(8));
  load_result r = load(u"initrd=a.img initrd=odd:x");
  // There is no fallback to own for this. The load fails, the pages of a.img are freed and the two
  // results stay untouched.
  EXPECT_EQ(r.status, EFI_LOAD_ERROR);
  EXPECT_EQ(fw.console_text(), "EFI stub: WARNING: Unexpected device path node type: (4, 3)\n");
  expect_pages(r);
  EXPECT_EQ(r.address, 0xAAAAu);
  EXPECT_EQ(r.size, 0xBBBBu);
}

TEST_F(Files, FileNodeTextAlwaysEndsInsideTheNameBuffer) {
  usb.add_file(std::u16string(255, u'L'), a);
  usb.add_file(u"x.img", b);
  struct node_case {
    const char* what;
    std::vector<std::uint8_t> node;
    std::u16string opened;
  };
  // The names must stop at 255 units or at the end of the node, whether or not the node's text
  // carries a NUL.
  const node_case cases[] = {
      {"400 units: cut", fake::file_path_node(std::u16string(400, u'L')),
       std::u16string(255, u'L')},
      {"exactly 255 units and its NUL", fake::file_path_node(std::u16string(255, u'L')),
       std::u16string(255, u'L')},
      {"no NUL in the node", fake::file_path_node(u"x.img", false), u"x.img"},
  };
  int n = 0;
  for (const node_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Gives the rounds the prefixes "n0:", "n1:" and "n2:", so a mapping from an earlier round
    // cannot match. One digit is enough for ten cases.
    std::u16string prefix = u"n" + std::u16string(1, static_cast<char16_t>(u'0' + n++)) + u":";
    text.map_prefix(prefix, fake::vendor_path(7), c.node);
    usb.opened.clear();
    // The command-line name is longer than the node's short text.
    load_result r = load(u"initrd=" + prefix + std::u16string(40, u'z'));
    EXPECT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(usb.opened, std::vector<std::u16string>{c.opened});
    free_pages_range(r.size, r.address);
  }
}

TEST_F(Files, StepFailuresFreeEverythingAndReportTheirStatus) {
  struct step_case {
    const char* service;
    unsigned nth;
    EFI_STATUS status;
    std::string console;
  };
  // A second call means the second file's: a.img goes through first, so its buffer exists when the
  // failure strikes.
  const step_case cases[] = {
      {"File.Open", 2, EFI_NOT_FOUND, "EFI stub: ERROR: Failed to open file: b.img\n"},
      {"File.GetInfo", 2, EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to get file info\n"},
      {"AllocatePages", 2, EFI_OUT_OF_RESOURCES, alloc_error},
      {"File.Read", 2, EFI_DEVICE_ERROR, read_error},
      {"Volume.OpenVolume", 2, EFI_VOLUME_CORRUPTED, "EFI stub: ERROR: Failed to open volume\n"},
      {"HandleProtocol", 2, EFI_UNSUPPORTED, "EFI stub: ERROR: Failed to handle fs_proto\n"},
  };
  for (const step_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.service << " #" << c.nth);
    // b.img is read after a.img: the pages of a.img must go too.
    own.add_file(u"big", bytes_of(9000, 9));
    fw.set_load_options(u"initrd=a.img initrd=big");
    // The message for a failed open names the file, and this case expects b.img.
    if (std::string(c.service) == "File.Open") fw.set_load_options(u"initrd=a.img initrd=b.img");
    fw.clear_log();
    fw.clear_console();
    // Set after the options and logs are in place, so the count starts with the load itself.
    fw.fail_call(c.service, c.nth, c.status);
    std::uint32_t address = 0xAAAA, size = 0xBBBB;
    EXPECT_EQ(load_option_files(fw.loaded_image(), u"initrd=", 14, ~0u, ~0u, &address, &size),
              c.status);
    EXPECT_EQ(fw.console_text(), c.console);
    EXPECT_EQ(address, 0xAAAAu);
    EXPECT_EQ(size, 0xBBBBu);
    EXPECT_TRUE(fw.page_runs().empty());
  }
}

TEST_F(Files, ReadThatDeliversNothingOrTooMuchEndsTheLoop) {
  // The file reports 5000 bytes and holds 100, so a later read succeeds with 0 bytes. A loop that
  // waits for the full size would not end.
  own.add_file(u"short", bytes_of(100, 1), 5000);  // the file ends before its size says
  struct read_case {
    const char* what;
    std::u16string options;
    UINTN overstatement;
  };
  const read_case cases[] = {
      {"success without bytes", u"initrd=a.img initrd=short", 0},
      {"more than asked for", u"initrd=a.img", 1},
  };
  for (const read_case& c : cases) {
    SCOPED_TRACE(c.what);
    // With 1, Read claims a byte more than was asked for; taking 5001 from the 5000 still
    // outstanding would wrap an unsigned count.
    own.read_overstatement = c.overstatement;
    load_result r = load(c.options);
    EXPECT_EQ(r.status, EFI_DEVICE_ERROR);
    EXPECT_EQ(fw.console_text(), read_error);
    // One read for a.img, one that brings 100 bytes and one that brings none make 3.
    EXPECT_LE(fw.count("File.Read"), 3u);
    expect_pages(r);
  }
}

TEST_F(Files, TotalThatWouldPass4GiBIsRefusedBeforeAnythingIsWritten) {
  // 5000 bytes of a.img plus this size is exactly 0xFFFFFFFF, the largest total that 32 bits can
  // hold. One byte more, as with huger, would wrap to 0.
  own.add_file(u"huge", bytes_of(16, 1), 0xFFFFFFFFull - 5000);  // fits with a.img exactly
  own.add_file(u"huger", bytes_of(16, 1), 0xFFFFFFFFull - 4999);
  // Cut down to 32 bits this would look like 0x40000000, or 1 GiB, so the size has to be checked
  // at full width.
  own.add_file(u"giant", bytes_of(16, 1), 0x140000000ull);  // 5 GiB
  struct total_case {
    std::u16string options;
    EFI_STATUS expected;
    std::size_t allocations;
  };
  const total_case cases[] = {
      {u"initrd=a.img initrd=huger", EFI_OUT_OF_RESOURCES, 1},
      {u"initrd=giant", EFI_OUT_OF_RESOURCES, 0},
      // Allowed by the total; then the firmware has no such room.
      {u"initrd=a.img initrd=huge", EFI_OUT_OF_RESOURCES, 2},
  };
  for (const total_case& c : cases) {
    SCOPED_TRACE(std::string(c.options.begin(), c.options.end()));
    load_result r = load(c.options);
    EXPECT_EQ(r.status, c.expected);
    EXPECT_EQ(fw.console_text(), alloc_error);
    EXPECT_EQ(fw.count("AllocatePages"), c.allocations);
    // The file that was refused is not read from; the one read belongs to a.img.
    EXPECT_EQ(fw.count("File.Read"), c.allocations == 0 ? 0u : 1u);
    expect_pages(r);
  }
}

TEST_F(Files, DirectoryIsRefusedBeforeAnythingIsRead) {
  own.add_directory(u"sub");
  own.add_file(u"sub\\c.img", bytes_of(100, 3));
  usb.add_directory(u"\\dir");
  usb.add_directory(u"dir");
  struct directory_case {
    std::u16string options;  // with "initrd=", which each round replaces by its option
    std::string named;  // as the message names it
    // Also tells how many opens and reads to expect, since a.img is complete before the directory
    // is reached.
    bool after_a_file;  // a.img was loaded before: its pages go too
  };
  const directory_case cases[] = {
      {u"initrd=sub", "sub", false},
      {u"initrd=a.img initrd=sub initrd=b.img", "sub", true},
      {u"initrd=a.img initrd=usb:\\dir", "\\dir", true},
      {u"initrd=usb:/dir/ initrd=a.img", "dir", false},
  };
  for (const directory_case& c : cases) {
    for (std::u16string option : {u"initrd=", u"dtb="}) {
      std::u16string options = c.options;
      // Moving on by the length of the replacement keeps the search going forward, even when
      // "initrd=" is replaced by itself.
      for (std::size_t at = 0; (at = options.find(u"initrd=", at)) != std::u16string::npos;
           at += option.size()) {
        options.replace(at, 7, option);
      }
      SCOPED_TRACE(std::string(options.begin(), options.end()));
      load_result r = load(options, option);
      EXPECT_EQ(r.status, EFI_ACCESS_DENIED);
      // The message gives the name as it was opened, so "usb:/dir/" appears as "dir".
      EXPECT_EQ(fw.console_text(),
                "EFI stub: ERROR: Failed to open file: " + c.named + " is a directory\n");
      EXPECT_EQ(r.address, 0xAAAAu);
      EXPECT_EQ(r.size, 0xBBBBu);
      expect_pages(r);
      // Nothing was read from the directory, and nothing was looked for after it.
      EXPECT_EQ(fw.count("File.Read"), c.after_a_file ? 1u : 0u);
      // One open for a.img if it came first and one for the directory; a b.img behind it is not
      // opened.
      EXPECT_EQ(fw.count("File.Open"), c.after_a_file ? 2u : 1u);
    }
  }
}

// What the firmware's converter makes of a path after a device, and the one name that the
// file's nodes give on that device's volume.
TEST_F(Files, FilePathNodesInARowAreJoinedIntoOneName) {
  usb.add_file(u"\\dir\\x.img", b);
  usb.add_file(u"dir\\x.img", b);
  usb.add_file(u"dir\\sub\\x.img", b);
  usb.add_file(u"a", b);
  struct join_case {
    std::u16string rest;  // after the device's text
    std::u16string opened;
  };
  // One backslash goes between two nodes unless the first already ends in one: "dir\" and "x.img"
  // give "dir\x.img". A comma ends the instance, so "b" and "c" play no part in the name.
  const join_case cases[] = {
      {u"\\dir\\x.img", u"\\dir\\x.img"},  // one node, as before
      {u"/dir/x.img", u"dir\\x.img"},
      {u"\\dir/x.img", u"\\dir\\x.img"},
      {u"dir\\/x.img", u"dir\\x.img"},  // no doubled separator
      {u"//dir//sub/x.img/", u"dir\\sub\\x.img"},
      {u"/a,b/c", u"a"},  // the path's first instance only
  };
  for (const join_case& c : cases) {
    SCOPED_TRACE(std::string(c.rest.begin(), c.rest.end()));
    usb.opened.clear();
    load_result r = load(u"initrd=usb:" + c.rest);
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(r.bytes, b);
    EXPECT_EQ(usb.opened, std::vector<std::u16string>{c.opened});
    // The joined name must be found on the device itself; opening own would mean that the fallback
    // had stepped in.
    EXPECT_EQ(own.opened, std::vector<std::u16string>{});
    free_pages_range(r.size, r.address);
  }
}

TEST_F(Files, JoinedNodesAlwaysEndInsideTheNameBuffer) {
  using fake::file_path_node;
  const std::u16string l200(200, u'L'), m100(100, u'M');
  // The expected cut: 200 units, one separator and the first 54 of the 100 M make 255.
  usb.add_file(l200 + u"\\" + std::u16string(54, u'M'), a);
  usb.add_file(u"x\\y.img", b);
  usb.add_file(u"\\x\\y.img", b);
  usb.add_file(u"x", b);
  struct node_case {
    const char* what;
    std::vector<std::uint8_t> nodes;
    std::u16string opened;
  };
  // An empty node adds neither text nor a second separator. A vendor node behind a file node just
  // ends the name, whereas one in first place makes the load fail.
  const node_case cases[] = {
      {"cut at 255 units", joined({file_path_node(l200), file_path_node(m100)}),
       l200 + u"\\" + std::u16string(54, u'M')},
      {"no NUL in either node",
       joined({file_path_node(u"x", false), file_path_node(u"y.img", false)}), u"x\\y.img"},
      {"an empty node in between",
       joined({file_path_node(u"\\x"), file_path_node(u""), file_path_node(u"\\y.img")}),
       u"\\x\\y.img"},
      {"a node of another kind ends the name",
       joined({file_path_node(u"x"), fake::vendor_node(9), file_path_node(u"y.img")}), u"x"},
  };
  int n = 0;
  for (const node_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string prefix = u"j" + std::u16string(1, static_cast<char16_t>(u'0' + n++)) + u":";
    text.map_prefix(prefix, fake::vendor_path(7), c.nodes);
    usb.opened.clear();
    // The mapping brings its own nodes, so "ignored" must not turn up in the opened name.
    load_result r = load(u"initrd=" + prefix + u"ignored");
    EXPECT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(usb.opened, std::vector<std::u16string>{c.opened});
    free_pages_range(r.size, r.address);
  }
}

TEST_F(Files, FileInfoThatDoesNotFitTheRecordIsRefused) {
  struct info_case {
    UINTN reported;  // the size that GetInfo answers with, after writing the record
    EFI_STATUS expected;
  };
  // 80 bytes is EFI_FILE_INFO up to its file name, and 592 adds 512 bytes, room for 255 units and
  // a NUL. One byte above or below that range is refused, although GetInfo itself reported
  // success.
  const info_case cases[] = {
      {592, EFI_SUCCESS},
      {593, EFI_BAD_BUFFER_SIZE},
      {80, EFI_SUCCESS},
      {79, EFI_BAD_BUFFER_SIZE},
  };
  for (const info_case& c : cases) {
    SCOPED_TRACE(c.reported);
    own.reported_info_size = c.reported;
    load_result r = load(u"initrd=a.img");
    EXPECT_EQ(r.status, c.expected);
    EXPECT_EQ(fw.console_text(),
              c.expected == EFI_SUCCESS ? "" : "EFI stub: ERROR: Failed to get file info\n");
    // A refused record ends the load before the file is read.
    EXPECT_EQ(fw.count("File.Read"), c.expected == EFI_SUCCESS ? 1u : 0u);
    expect_pages(r);
    if (r.status == EFI_SUCCESS) free_pages_range(r.size, r.address);
  }
}

// Every firmware call of a load from two volumes, one file through a device path of several
// file-path nodes, made to fail in turn: the load either succeeds with every byte or fails
// with a message, and leaves nothing behind but what a refused FreePool or FreePages was to
// give back.
TEST(FilesFaults, EveryFirmwareCallFailingInTurn) {
  // The totals 5000, 12000 and 17000 need 2, 3 and 5 pages, so each file makes the buffer grow and
  // the allocate, copy and free steps are all among the calls that fail.
  const std::vector<std::uint8_t> a = bytes_of(5000, 1), x = bytes_of(7000, 2);
  // Performs one load on a new firmware with call number inject_at answered by the given status. 0
  // injects nothing, because the counter is 1 at the first call; *calls then tells how many calls
  // a full load makes.
  auto run = [&](unsigned inject_at, EFI_STATUS with, std::optional<fake::call>* injected,
                 unsigned* calls) {
    reset_stub_globals();
    fake::firmware fw;
    fake::volume own(fw, fw.device_handle());
    fake::volume usb(fw, nullptr, fake::vendor_path(7));
    fake::path_from_text text(fw);
    own.add_file(u"a.img", a);
    usb.add_file(u"dir\\x.img", x);
    text.map_prefix(u"usb:", fake::vendor_path(7));
    fw.set_load_options(u"initrd=a.img initrd=usb:/dir/x.img initrd=a.img");
    fw.clear_log();
    *calls = 0;
    // Installed after the setup, so the count covers the load alone. Returning nullopt lets a call
    // go through as usual.
    fw.intercept = [&](const fake::call& c) -> std::optional<EFI_STATUS> {
      if (++*calls != inject_at) return std::nullopt;
      *injected = c;
      return with;
    };
    std::uint32_t address = 0xAAAA, size = 0xBBBB;
    const EFI_STATUS status =
        load_option_files(fw.loaded_image(), u"initrd=", 14, ~0u, ~0u, &address, &size);
    // Taken out before the checks and the clean-up, whose own calls must neither be counted nor
    // fail.
    fw.intercept = nullptr;

    const bool refused_free = injected->has_value() && ((*injected)->service == "FreePool" ||
                                                        (*injected)->service == "FreePages");
    const bool refused_close = injected->has_value() && (*injected)->service == "File.Close";
    // An injected failure may be survived, but then the contents have to be complete. The size is
    // asserted first because memcmp reads expected.size() bytes.
    if (status == EFI_SUCCESS) {
      const std::vector<std::uint8_t> expected = joined({a, x, a});
      ASSERT_EQ(size, expected.size());
      EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(std::uintptr_t{address}), expected.data(),
                            expected.size()),
                0);
      free_pages_range(size, address);
    } else {
      EXPECT_EQ(address, 0xAAAAu);
      EXPECT_EQ(size, 0xBBBBu);
      EXPECT_NE(fw.console_text().find("EFI stub: "), std::string::npos) << "a failure says why";
    }
    if (!refused_free) {
      EXPECT_TRUE(fw.page_runs().empty());
      EXPECT_TRUE(fw.pool_blocks().empty());
    } else {
      // A refused free may leave its own block behind, but no more than that one.
      EXPECT_LE(fw.page_runs().size() + fw.pool_blocks().size(), 1u);
    }
    EXPECT_LE(own.open_handles + usb.open_handles, refused_close ? 1u : 0u);
    EXPECT_EQ(own.bad_closes + usb.bad_closes, 0u);
    for (const fake::call& c : fw.calls()) {
      // A free that fails without having been injected points to a double free or a wrong address.
      // The injected one is recognised by its detail.
      if ((c.service == "FreePool" || c.service == "FreePages") && c.status != EFI_SUCCESS &&
          !(injected->has_value() && c.detail == (*injected)->detail)) {
        ADD_FAILURE() << c.service << "(" << c.detail << ") answered " << std::hex << c.status;
      }
    }
    // fw goes away with this scope, and the cached converter must not outlast it.
    reset_stub_globals();
  };

  std::optional<fake::call> none;
  unsigned reference_calls = 0;
  run(0, EFI_SUCCESS, &none, &reference_calls);
  // Guards against a load that stops early, which would leave the loop below with hardly anything
  // to test.
  ASSERT_GT(reference_calls, 20u);
  // EFI_NOT_FOUND is an answer that the load falls back on when a volume cannot be opened;
  // EFI_DEVICE_ERROR is not, so different paths are taken.
  for (EFI_STATUS status : {EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND}) {
    for (unsigned n = 1; n <= reference_calls; ++n) {
      std::optional<fake::call> injected;
      unsigned calls = 0;
      SCOPED_TRACE(testing::Message() << "call " << n << " answers " << std::hex << status);
      run(n, status, &injected, &calls);
      // Up to the injected call a run equals the reference run, so call n must have been reached.
      ASSERT_TRUE(injected.has_value());
      // Stops at the first call that breaks a check and names it; otherwise one fault could repeat
      // through many rounds.
      if (HasFailure()) {
        ADD_FAILURE() << "at " << injected->service << "(" << injected->detail << ")";
        return;
      }
    }
  }
}

}  // namespace
