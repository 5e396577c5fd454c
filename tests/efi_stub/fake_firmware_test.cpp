// The fake firmware itself: what the stub's tests rely on it to do like a real firmware.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "efi_stub/cpu_mode.hpp"
#include "efi_stub/files.hpp"
#include "efi_stub/firmware.hpp"
#include "efi_stub/secure_boot.hpp"
#include "efi_stub/uefi/device_path_from_text.hpp"
#include "efi_stub/uefi/loaded_image.hpp"
#include "efi_stub/uefi/simple_text_output.hpp"
#include "tests/efi_stub/fake/fake_files.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"

namespace {

TEST(FakeFirmware, SetsSystemTableAndLoadedImage) {
  fake::firmware fw;
  // ASSERT rather than EXPECT, because the next lines read through system_table, a global that
  // constructing the fake has to set.
  ASSERT_EQ(system_table, fw.table());
  EXPECT_EQ(system_table->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  // The table has to lie below 4 GiB, so that its address fits into 32 bits.
  EXPECT_LT(reinterpret_cast<std::uintptr_t>(system_table), 0x100000000ull);
  EFI_LOADED_IMAGE_PROTOCOL* image = nullptr;
  ASSERT_EQ(handle_protocol(fw.image_handle(), &image), EFI_SUCCESS);
  EXPECT_EQ(image, fw.loaded_image());
  EXPECT_EQ(image->DeviceHandle, fw.device_handle());
}

TEST(FakeFirmware, PoolKeepsTypeAndFreesOnlyItsOwnBlocks) {
  fake::firmware fw;
  void* a = nullptr;
  ASSERT_EQ(allocate_pool(EfiACPIReclaimMemory, 100, &a), EFI_SUCCESS);
  ASSERT_EQ(fw.pool_blocks().size(), 1u);
  EXPECT_EQ(fw.pool_blocks()[0].type, EfiACPIReclaimMemory);
  EXPECT_EQ(fw.pool_blocks()[0].size, 100u);
  // EfiConventionalMemory marks free memory and is no type to allocate with. The block's address
  // is taken from pool_blocks below, since a was also passed to this failing call.
  EXPECT_EQ(allocate_pool(EfiConventionalMemory, 8, &a), EFI_INVALID_PARAMETER);
  // An address 8 bytes into the block is not one that AllocatePool handed out; the refusal leaves
  // the block in place for the proper free that follows.
  EXPECT_EQ(free_pool(static_cast<char*>(fw.pool_blocks()[0].address) + 8), EFI_INVALID_PARAMETER);
  EXPECT_EQ(free_pool(fw.pool_blocks()[0].address), EFI_SUCCESS);
  EXPECT_TRUE(fw.pool_blocks().empty());
}

TEST(FakeFirmware, PagesAtAddressAndBelowLimit) {
  fake::firmware fw;
  EFI_PHYSICAL_ADDRESS at = fw.arena_base() + 0x400000;
  ASSERT_EQ(allocate_pages(AllocateAddress, EfiLoaderData, 3, &at), EFI_SUCCESS);
  EXPECT_EQ(at, fw.arena_base() + 0x400000);
  EFI_PHYSICAL_ADDRESS again = at;
  // The first of the three pages just taken, so not even one page can be had at this address.
  EXPECT_EQ(allocate_pages(AllocateAddress, EfiLoaderData, 1, &again), EFI_NOT_FOUND);
  // AllocateMaxAddress takes the highest address that the last byte may have, hence the minus 1:
  // the two pages must end at or below base + 0x7FFFFF.
  EFI_PHYSICAL_ADDRESS below = fw.arena_base() + 0x800000 - 1;
  ASSERT_EQ(allocate_pages(AllocateMaxAddress, EfiLoaderData, 2, &below), EFI_SUCCESS);
  EXPECT_LE(below + 2 * 4096 - 1, fw.arena_base() + 0x800000 - 1);
  ASSERT_EQ(fw.page_runs().size(), 2u);
  // Frees the second and third page of the three-page run. Freeing the second again then finds
  // nothing, while the first is still allocated and can be freed by itself.
  EXPECT_EQ(free_pages(at + 4096, 2), EFI_SUCCESS);
  EXPECT_EQ(free_pages(at + 4096, 1), EFI_NOT_FOUND);
  EXPECT_EQ(free_pages(at, 1), EFI_SUCCESS);
}

TEST(FakeFirmware, MemoryMapStepsByDescriptorSize) {
  // 40 bytes is the size of EFI_MEMORY_DESCRIPTOR itself; the two larger sizes show up a walk that
  // steps by sizeof instead of the reported size.
  for (UINTN size : {40u, 48u, 64u}) {
    fake::firmware fw({.descriptor_size = size});
    UINTN map_size = 0, key = 0, dsize = 0;
    UINT32 version = 0;
    // A size of 0 asks how much room the map needs; the refusal fills in dsize as well.
    ASSERT_EQ(boot_services()->GetMemoryMap(&map_size, nullptr, &key, &dsize, &version),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(dsize, size);
    std::vector<std::uint8_t> buffer(map_size);
    ASSERT_EQ(boot_services()->GetMemoryMap(&map_size,
                                            reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer.data()),
                                            &key, &dsize, &version),
              EFI_SUCCESS);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(key, fw.map_key());
    UINT64 pages = 0;
    for (UINTN off = 0; off < map_size; off += dsize) {
      EFI_MEMORY_DESCRIPTOR d;
      std::memcpy(&d, buffer.data() + off, sizeof d);
      pages += d.NumberOfPages;
    }
    // The descriptors' page counts add up to the whole arena, which a walk with a wrong step would
    // miss.
    EXPECT_EQ(pages * 4096, fw.arena_size());
  }
}

TEST(FakeFirmware, NthCallFailsWithChosenStatus) {
  fake::firmware fw;
  void* p = nullptr;
  // Counted from here on: the first allocation passes, the second fails, and the third passes
  // again because the injected failure is used up.
  fw.fail_call("AllocatePool", 2, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(allocate_pool(EfiLoaderData, 8, &p), EFI_SUCCESS);
  EXPECT_EQ(allocate_pool(EfiLoaderData, 8, &p), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(allocate_pool(EfiLoaderData, 8, &p), EFI_SUCCESS);
  // Hits the very next call whatever its service, here FreePool. Refused calls are logged with
  // their injected status and are counted, so AllocatePool comes to 3.
  fw.fail_any_call(1, EFI_DEVICE_ERROR);
  EXPECT_EQ(free_pool(p), EFI_DEVICE_ERROR);
  EXPECT_EQ(fw.calls().back().status, EFI_DEVICE_ERROR);
  EXPECT_EQ(fw.count("AllocatePool"), 3u);
}

TEST(FakeFirmware, ConfigurationTablesAndVariables) {
  fake::firmware fw;
  int table = 0;
  EXPECT_EQ(install_configuration_table(KELVO_EFI_CPU_MODE_GUID, &table), EFI_SUCCESS);
  EXPECT_EQ(fw.configuration_table(KELVO_EFI_CPU_MODE_GUID), &table);
  // Installing a null table removes the entry, and a second removal finds none.
  EXPECT_EQ(install_configuration_table(KELVO_EFI_CPU_MODE_GUID, nullptr), EFI_SUCCESS);
  EXPECT_EQ(install_configuration_table(KELVO_EFI_CPU_MODE_GUID, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(fw.configuration_table_count(), 0u);

  fw.put_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 6, {1, 2});
  std::uint8_t byte = 0;
  UINTN size = 1;
  // There is room for one byte and the value has two, so size comes back as 2.
  EXPECT_EQ(get_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, nullptr, &size, &byte),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2u);
  // size is 2 by now, so this failure comes from the GUID, which belongs to the variable's
  // identity as much as its name.
  EXPECT_EQ(get_variable(u"SecureBoot", MOK_VENDOR_GUID, nullptr, &size, &byte), EFI_NOT_FOUND);
}

TEST(FakeFirmware, ConsoleCapturesHandOvers) {
  fake::firmware fw;
  CHAR16 text[] = u"a\r\nb";
  system_table->ConOut->OutputString(system_table->ConOut, text);
  ASSERT_EQ(fw.console_handovers().size(), 1u);
  EXPECT_EQ(fw.console_handovers()[0], u"a\r\nb");
  // Hand-overs keep the text as it was passed, while console_text drops the carriage return.
  EXPECT_EQ(fw.console_text(), "a\nb");
}

TEST(FakeFirmware, BootServicesRefusedAfterExit) {
  fake::firmware fw;
  UINTN size = 0, key = 0, dsize = 0;
  UINT32 version = 0;
  boot_services()->GetMemoryMap(&size, nullptr, &key, &dsize, &version);
  // A wrong map key is refused without ending boot services, so the call with the right key can
  // still succeed.
  EXPECT_EQ(boot_services()->ExitBootServices(fw.image_handle(), fw.map_key() + 1),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(boot_services()->ExitBootServices(fw.image_handle(), fw.map_key()), EFI_SUCCESS);
  void* p = nullptr;
  EXPECT_EQ(allocate_pool(EfiLoaderData, 8, &p), EFI_UNSUPPORTED);
  // Runtime services go on answering after the exit that made AllocatePool unsupported.
  EXPECT_EQ(runtime_services()->SetVirtualAddressMap(0, 48, 1, nullptr), EFI_SUCCESS);
}

// The nodes of a converted path after the device part: file-path texts, "," for the end of an
// instance, "?" for any other node.
std::vector<std::string> nodes_after(const EFI_DEVICE_PATH_PROTOCOL* path, std::size_t skip) {
  std::vector<std::string> out;
  // skip counts bytes, not nodes.
  const auto* at = reinterpret_cast<const std::uint8_t*>(path) + skip;
  for (;;) {
    // Bytes 2 and 3 hold the node's length, low byte first and with the 4-byte header included:
    // 0x10, 0x00 is a node with 12 bytes of content.
    const std::size_t length = at[2] | at[3] << 8;
    if (at[0] == END_DEVICE_PATH_TYPE && at[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) return out;
    if (at[0] == END_DEVICE_PATH_TYPE) {
      out.push_back(",");
    } else if (at[0] == MEDIA_DEVICE_PATH && at[1] == MEDIA_FILEPATH_DP) {
      std::string text;
      // The text starts behind the header and ends at a NUL unit or at the node's end, whichever
      // comes first. Keeping the low byte of a unit is enough for ASCII names.
      for (std::size_t i = 4; i + 1 < length && (at[i] | at[i + 1]) != 0; i += 2)
        text += static_cast<char>(at[i]);
      out.push_back(text);
    } else {
      out.push_back("?");
    }
    // Needs nonzero lengths: a node of length 0 would hold the walk in place.
    at += length;
  }
}

TEST(FakeFirmware, ConvertsTextToDevicePathsAsTheFirmwareDoes) {
  fake::firmware fw;
  fake::path_from_text converter(fw);
  const std::u16string device =
      u"VenHw(837DCA9E-E874-4D82-B29A-23FE0E23D1E2,003E000A00000000)/"
      u"HD(1,MBR,0xBE1AFDFA,0x3F,0xFBFC1)";
  const std::vector<std::uint8_t> device_path = fake::vendor_path(7);
  converter.map_prefix(device, device_path);
  // Measured under QEMU with AAVMF32's EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL, the device part
  // being the FAT disk's path as the shell's `map` prints it.
  struct conversion_case {
    std::u16string rest;
    std::vector<std::string> nodes;
  };
  // A slash separates nodes and empty pieces vanish, a backslash stays inside its node, and a
  // comma ends an instance. In the last case the path stops right after the device.
  const conversion_case cases[] = {
      {u"/\\nosub\\nosuch.img", {"\\nosub\\nosuch.img"}},
      {u"/nosub/deeper/nosuch.img", {"nosub", "deeper", "nosuch.img"}},
      {u"//nosub/x", {"nosub", "x"}},
      {u"/\\sub/b.img/", {"\\sub", "b.img"}},
      {u"/sub\\/b.img", {"sub\\", "b.img"}},
      {u"/nosub//", {"nosub"}},
      {u"/a,b/c", {"a", ",", "b", "c"}},
      {u"", {}},
      {u"/(x)/y", {}},
  };
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* protocol = nullptr;
  ASSERT_EQ(locate_protocol(&protocol), EFI_SUCCESS);
  for (const conversion_case& c : cases) {
    SCOPED_TRACE(std::string(c.rest.begin(), c.rest.end()));
    const std::size_t pool_before = fw.pool_blocks().size();
    EFI_DEVICE_PATH_PROTOCOL* path = protocol->ConvertTextToDevicePath((device + c.rest).c_str());
    ASSERT_NE(path, nullptr);
    // The 4 bytes left out are the end node of device_path; in a converted path, the nodes made
    // from the rest of the text begin there.
    EXPECT_EQ(std::memcmp(path, device_path.data(), device_path.size() - 4), 0);
    EXPECT_EQ(nodes_after(path, device_path.size() - 4), c.nodes);
    // The caller owns the path.
    EXPECT_EQ(fw.pool_blocks().size(), pool_before + 1);
    EXPECT_EQ(free_pool(path), EFI_SUCCESS);
  }
  // Text without a known device: file-path nodes from the start.
  EFI_DEVICE_PATH_PROTOCOL* path = protocol->ConvertTextToDevicePath(u"/boot/a.img");
  EXPECT_EQ(nodes_after(path, 0), (std::vector<std::string>{"boot", "a.img"}));
  free_pool(path);
  EXPECT_EQ(fw.pool_allocations(), fw.pool_frees());
}

}  // namespace
