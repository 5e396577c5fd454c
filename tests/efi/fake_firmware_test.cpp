// The fake firmware itself: what the stub's tests rely on it to do like a real firmware.
#include <gtest/gtest.h>

#include <cstring>

#include "efi_stub/firmware.hpp"
#include "tests/efi/fake/fake_firmware.hpp"

namespace {

TEST(FakeFirmware, SetsSystemTableAndLoadedImage) {
  fake::firmware fw;
  ASSERT_EQ(system_table, fw.table());
  EXPECT_EQ(system_table->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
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
  // A refused type must leave the list of blocks as it was; the lines below take the address from
  // that list and not from `a`.
  EXPECT_EQ(allocate_pool(EfiConventionalMemory, 8, &a), EFI_INVALID_PARAMETER);
  // An address 8 bytes into the block is no block of its own, and the failed call must not free
  // the one around it.
  EXPECT_EQ(free_pool(static_cast<char*>(fw.pool_blocks()[0].address) + 8), EFI_INVALID_PARAMETER);
  EXPECT_EQ(free_pool(fw.pool_blocks()[0].address), EFI_SUCCESS);
  EXPECT_TRUE(fw.pool_blocks().empty());
}

TEST(FakeFirmware, PagesAtAddressAndBelowLimit) {
  fake::firmware fw;
  EFI_PHYSICAL_ADDRESS at = fw.arena_base() + 0x400000;
  ASSERT_EQ(allocate_pages(AllocateAddress, EfiLoaderData, 3, &at), EFI_SUCCESS);
  EXPECT_EQ(at, fw.arena_base() + 0x400000);
  // The call takes its address by pointer, so a copy keeps `at` intact for the frees below.
  EFI_PHYSICAL_ADDRESS again = at;
  EXPECT_EQ(allocate_pages(AllocateAddress, EfiLoaderData, 1, &again), EFI_NOT_FOUND);
  // The limit is the last address allowed, not the first one forbidden. Two pages must therefore
  // end at offset 0x7FFFFF or lower, which puts their start at 0x7FE000 at most.
  EFI_PHYSICAL_ADDRESS below = fw.arena_base() + 0x800000 - 1;
  ASSERT_EQ(allocate_pages(AllocateMaxAddress, EfiLoaderData, 2, &below), EFI_SUCCESS);
  EXPECT_LE(below + 2 * 4096 - 1, fw.arena_base() + 0x800000 - 1);
  ASSERT_EQ(fw.page_runs().size(), 2u);
  // Part of a run can be freed: of the three pages the last two go, a second free of the middle
  // one finds nothing, and the first is still there to be freed.
  EXPECT_EQ(free_pages(at + 4096, 2), EFI_SUCCESS);
  EXPECT_EQ(free_pages(at + 4096, 1), EFI_NOT_FOUND);
  EXPECT_EQ(free_pages(at, 1), EFI_SUCCESS);
}

TEST(FakeFirmware, MemoryMapStepsByDescriptorSize) {
  // A descriptor structure has 40 bytes, but a firmware may space its entries wider. With 48 or
  // 64, code that steps by sizeof reads garbage from the second entry on.
  for (UINTN size : {40u, 48u, 64u}) {
    fake::firmware fw({.descriptor_size = size});
    UINTN map_size = 0, key = 0, dsize = 0;
    UINT32 version = 0;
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
      // Copied out, since the byte buffer holds no descriptor objects that could be read in place.
      std::memcpy(&d, buffer.data() + off, sizeof d);
      pages += d.NumberOfPages;
    }
    // The sum matches only if the entries cover the arena once, without gaps or overlaps.
    EXPECT_EQ(pages * 4096, fw.arena_size());
  }
}

TEST(FakeFirmware, NthCallFailsWithChosenStatus) {
  fake::firmware fw;
  void* p = nullptr;
  // Only the second call fails; the third succeeds again and leaves `p` valid for the free below.
  fw.fail_call("AllocatePool", 2, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(allocate_pool(EfiLoaderData, 8, &p), EFI_SUCCESS);
  EXPECT_EQ(allocate_pool(EfiLoaderData, 8, &p), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(allocate_pool(EfiLoaderData, 8, &p), EFI_SUCCESS);
  fw.fail_any_call(1, EFI_DEVICE_ERROR);
  EXPECT_EQ(free_pool(p), EFI_DEVICE_ERROR);
  EXPECT_EQ(fw.calls().back().status, EFI_DEVICE_ERROR);
  // A call that was made to fail is counted as well.
  EXPECT_EQ(fw.count("AllocatePool"), 3u);
}

TEST(FakeFirmware, ConfigurationTablesAndVariables) {
  fake::firmware fw;
  int table = 0;
  EXPECT_EQ(install_configuration_table(KELVO_EFI_CPU_MODE_GUID, &table), EFI_SUCCESS);
  EXPECT_EQ(fw.configuration_table(KELVO_EFI_CPU_MODE_GUID), &table);
  // A NULL table removes the entry, so removing it once more finds nothing.
  EXPECT_EQ(install_configuration_table(KELVO_EFI_CPU_MODE_GUID, nullptr), EFI_SUCCESS);
  EXPECT_EQ(install_configuration_table(KELVO_EFI_CPU_MODE_GUID, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(fw.configuration_table_count(), 0u);

  fw.put_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 6, {1, 2});
  std::uint8_t byte = 0;
  UINTN size = 1;
  // One byte of room for a two-byte value: the call fails and `size` comes back as 2.
  EXPECT_EQ(get_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, nullptr, &size, &byte),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2u);
  // `size` is large enough by now, so only the other vendor GUID can be the reason for the
  // failure.
  EXPECT_EQ(get_variable(u"SecureBoot", MOK_VENDOR_GUID, nullptr, &size, &byte), EFI_NOT_FOUND);
}

TEST(FakeFirmware, ConsoleCapturesHandOvers) {
  fake::firmware fw;
  CHAR16 text[] = u"a\r\nb";
  system_table->ConOut->OutputString(system_table->ConOut, text);
  ASSERT_EQ(fw.console_handovers().size(), 1u);
  // The handed-over string keeps its carriage return; `console_text` gives the same output without
  // it.
  EXPECT_EQ(fw.console_handovers()[0], u"a\r\nb");
  EXPECT_EQ(fw.console_text(), "a\nb");
}

TEST(FakeFirmware, BootServicesRefusedAfterExit) {
  fake::firmware fw;
  UINTN size = 0, key = 0, dsize = 0;
  UINT32 version = 0;
  boot_services()->GetMemoryMap(&size, nullptr, &key, &dsize, &version);
  // A stale map key is refused without ending boot services, so the retry with the right key can
  // still succeed.
  EXPECT_EQ(boot_services()->ExitBootServices(fw.image_handle(), fw.map_key() + 1),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(boot_services()->ExitBootServices(fw.image_handle(), fw.map_key()), EFI_SUCCESS);
  void* p = nullptr;
  EXPECT_EQ(allocate_pool(EfiLoaderData, 8, &p), EFI_UNSUPPORTED);
  // Runtime services keep working after the exit that cut off the pool.
  EXPECT_EQ(runtime_services()->SetVirtualAddressMap(0, 48, 1, nullptr), EFI_SUCCESS);
}

}  // namespace
