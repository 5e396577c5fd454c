/*
 * Implements in-memory UEFI volumes and a text-to-device-path converter whose protocol tables live
 * in the fake firmware's memory. A constructor places a record there that begins with the protocol
 * struct and carries an owner pointer, then installs it; the file thunks turn the protocol pointer
 * they receive back into that record. OpenVolume and Open hand out open_records made by
 * new_record, and Read, GetInfo and Close work on the record's file index, position and open flag,
 * while names and data stay in the volume. The converter's functions receive no protocol pointer,
 * so they find their object through one file-level pointer.
 */
#include "tests/efi_stub/fake/fake_files.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace fake {

namespace {

// ConvertTextToDevicePath has no self parameter, so the thunk reaches its object through this
// pointer. Constructing another path_from_text takes it over, and a text may be converted only
// while the object it points to lives.
path_from_text* live_path_from_text = nullptr;

// For log details only: each unit from 0x80 up becomes one '?', so a surrogate pair shows as two.
// Matching works on the original UTF-16 text.
std::string narrow(std::u16string_view text) {
  std::string out;
  for (char16_t u : text) out += u < 0x80 ? static_cast<char>(u) : '?';
  return out;
}

// The 16-bit length is little-endian and counts the 4-byte header too: a 16-byte body gives length
// 20, stored as 0x14, 0x00, and a 300-byte body gives 304, stored as 0x30, 0x01. The body may have
// at most 65531 bytes.
std::vector<std::uint8_t> node(std::uint8_t type, std::uint8_t subtype,
                               const std::vector<std::uint8_t>& body) {
  std::size_t length = 4 + body.size();
  std::vector<std::uint8_t> out{type, subtype, static_cast<std::uint8_t>(length & 0xFF),
                                static_cast<std::uint8_t>(length >> 8)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The bytes of a device path up to (without) its end node.
std::vector<std::uint8_t> without_end(const std::vector<std::uint8_t>& path) {
  std::size_t at = 0;
  // An end node of either subtype stops the walk, so of a path with several instances only the
  // first is kept.
  while (at + 4 <= path.size() && path[at] != END_DEVICE_PATH_TYPE) {
    std::size_t length = path[at + 2] | path[at + 3] << 8;
    // A node shorter than its own header is malformed, and a length of 0 would keep the walk on
    // the same spot for ever.
    if (length < 4) break;
    at += length;
  }
  // The last node may claim more bytes than the buffer has; the minimum then keeps what is there.
  return std::vector<std::uint8_t>(path.begin(), path.begin() + std::min(at, path.size()));
}

}  // namespace

// `id` becomes Data1 of the GUID, so nodes of different ids differ in their bytes and the
// node-by-node comparison of LocateDevicePath tells them apart.
std::vector<std::uint8_t> vendor_node(std::uint32_t id) {
  EFI_GUID guid{id, 0x1234, 0x5678, {0x9a, 0xbc, 0xde, 0xf0, 0x12, 0x34, 0x56, 0x78}};
  std::vector<std::uint8_t> body(sizeof guid);
  std::memcpy(body.data(), &guid, sizeof guid);
  return node(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, body);
}

std::vector<std::uint8_t> vendor_path(std::uint32_t id) {
  std::vector<std::uint8_t> out = vendor_node(id);
  std::vector<std::uint8_t> end = end_node();
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

// Units are written low byte first. u"a" with its NUL gives the body 61 00 00 00 and a node length
// of 8; without the NUL the length is 6.
std::vector<std::uint8_t> file_path_node(std::u16string_view text, bool with_nul) {
  std::vector<std::uint8_t> body;
  for (char16_t u : text) {
    body.push_back(static_cast<std::uint8_t>(u & 0xFF));
    body.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  if (with_nul) body.insert(body.end(), {0, 0});
  return node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, body);
}

std::vector<std::uint8_t> end_node() {
  return {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
}

struct file_thunks {
  // The cast holds because `protocol` is the first member of open_record; it must stay first. The
  // same goes for volume::record in open_volume.
  static volume::open_record* record_of(EFI_FILE_PROTOCOL* self) {
    return reinterpret_cast<volume::open_record*>(self);
  }

  static EFI_STATUS open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root) {
    volume* v = reinterpret_cast<volume::record*>(self)->owner;
    return firmware::current().gate("Volume.OpenVolume", "", [&]() -> EFI_STATUS {
      // Each successful call makes a separate root record (file index -1) that counts in
      // open_handles until it is closed.
      if (root == nullptr) return EFI_INVALID_PARAMETER;
      *root = &v->new_record(-1)->protocol;
      return EFI_SUCCESS;
    });
  }

  static EFI_STATUS open(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** out, CHAR16* name,
                         UINT64 mode, UINT64 attributes) {
    volume::open_record* r = record_of(self);
    volume* v = r->owner;
    // The name is copied before the gate so that a null name can still be logged, as an empty
    // text; the null itself is refused below.
    std::u16string text = name ? std::u16string(name) : std::u16string();
    char detail[16];
    std::snprintf(detail, sizeof detail, ", 0x%llx, 0x%llx", static_cast<unsigned long long>(mode),
                  static_cast<unsigned long long>(attributes));
    return firmware::current().gate("File.Open", narrow(text) + detail, [&]() -> EFI_STATUS {
      if (!r->open || out == nullptr || name == nullptr) return EFI_INVALID_PARAMETER;
      // Noted before the mode and the name are checked, so `opened` also holds the names of
      // attempts that end in an error.
      v->opened.push_back(text);
      if (mode != EFI_FILE_MODE_READ) return EFI_WRITE_PROTECTED;
      // Names are compared whole, from the volume's root, whichever handle Open was called on: a
      // file in a directory is found as u"dir\\a", not as u"a" through the directory's handle. Of
      // two files with the same name the first one added wins.
      for (std::size_t i = 0; i < v->files_.size(); ++i) {
        if (v->files_[i].name == text) {
          *out = &v->new_record(static_cast<int>(i))->protocol;
          return EFI_SUCCESS;
        }
      }
      return EFI_NOT_FOUND;
    });
  }

  static EFI_STATUS close(EFI_FILE_PROTOCOL* self) {
    volume::open_record* r = record_of(self);
    return firmware::current().gate("File.Close", r->file < 0 ? "root" : "file",
                                    [&]() -> EFI_STATUS {
                                      // A second Close only raises bad_closes; lowering
                                      // open_handles again would hide another handle that is still
                                      // open.
                                      if (!r->open) {
                                        ++r->owner->bad_closes;
                                        return EFI_INVALID_PARAMETER;
                                      }
                                      // From here on new_record may give this same record, at the
                                      // same address, to another file.
                                      r->open = false;
                                      --r->owner->open_handles;
                                      return EFI_SUCCESS;
                                    });
  }

  static EFI_STATUS read(EFI_FILE_PROTOCOL* self, UINTN* size, void* buffer) {
    volume::open_record* r = record_of(self);
    char detail[32];
    std::snprintf(detail, sizeof detail, "%lu", size ? static_cast<unsigned long>(*size) : 0ul);
    return firmware::current().gate("File.Read", detail, [&]() -> EFI_STATUS {
      if (!r->open || size == nullptr) return EFI_INVALID_PARAMETER;
      if (r->file < 0) return EFI_UNSUPPORTED;
      const fake_file& f = r->owner->files_[r->file];
      if (f.directory) return read_directory(r, size, buffer);
      // With 10 bytes of data, a read_limit of 4 and requests for 8 bytes, successive reads
      // deliver 4, 4, 2 and then 0 bytes; success with 0 bytes marks the end of the file.
      std::size_t left = f.data.size() - std::min(r->position, f.data.size());
      std::size_t n = std::min<std::size_t>(*size, left);
      if (r->owner->read_limit != 0) n = std::min(n, r->owner->read_limit);
      // A null buffer matters only when there are bytes to deliver, so a read at the end of the
      // file accepts one.
      if (n > 0 && buffer == nullptr) return EFI_INVALID_PARAMETER;
      if (n > 0) std::memcpy(buffer, f.data.data() + r->position, n);
      // The position moves by the bytes really copied; read_overstatement changes only the
      // reported count, so the next read continues at the right place.
      r->position += n;
      *size = n + r->owner->read_overstatement;
      return EFI_SUCCESS;
    });
  }

  // An EFI_FILE_INFO record of `f` (the root when null) into `buffer`, when `*size` bytes hold
  // it; `*size` becomes the record's size either way.
  static EFI_STATUS file_info(const fake_file* f, UINTN* size, void* buffer) {
    // Only the last component is kept: u"dir\\a.bin" gives u"a.bin". Without a backslash rfind
    // returns npos, and npos + 1 wraps to 0, which keeps the whole name.
    std::u16string name = f == nullptr ? u"" : f->name.substr(f->name.rfind(u'\\') + 1);
    UINTN needed = offsetof(EFI_FILE_INFO, FileName) + (name.size() + 1) * sizeof(CHAR16);
    if (*size < needed) {
      *size = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    if (buffer == nullptr) return EFI_INVALID_PARAMETER;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    // Clears the fields that are not filled in below, such as the times, so the record never shows
    // old buffer contents.
    std::memset(bytes, 0, needed);
    UINT64 file_size = 0;
    UINT64 attribute = EFI_FILE_DIRECTORY;
    if (f != nullptr && f->directory) {
      file_size = 8192;
    } else if (f != nullptr) {
      file_size = f->reported_size ? *f->reported_size : f->data.size();
      attribute = EFI_FILE_READ_ONLY;
    }
    UINT64 record_size = needed;
    // Fields are copied by offset because the caller's buffer need not be aligned for
    // EFI_FILE_INFO.
    std::memcpy(bytes + offsetof(EFI_FILE_INFO, Size), &record_size, 8);
    std::memcpy(bytes + offsetof(EFI_FILE_INFO, FileSize), &file_size, 8);
    std::memcpy(bytes + offsetof(EFI_FILE_INFO, PhysicalSize), &file_size, 8);
    std::memcpy(bytes + offsetof(EFI_FILE_INFO, Attribute), &attribute, 8);
    std::memcpy(bytes + offsetof(EFI_FILE_INFO, FileName), name.c_str(),
                (name.size() + 1) * sizeof(CHAR16));
    *size = needed;
    return EFI_SUCCESS;
  }

  // The record of the directory's next file; `position` counts the records read.
  static EFI_STATUS read_directory(volume::open_record* r, UINTN* size, void* buffer) {
    const std::u16string prefix = r->owner->files_[r->file].name + u"\\";
    std::size_t seen = 0;
    for (const fake_file& f : r->owner->files_) {
      // Direct children only: for the directory u"d" the file u"d\\a" qualifies, while u"de" lacks
      // the prefix and u"d\\e\\b" has a further backslash after it.
      if (f.name.compare(0, prefix.size(), prefix) != 0 ||
          f.name.find(u'\\', prefix.size()) != std::u16string::npos) {
        continue;
      }
      // Skips the children that earlier reads delivered: at position 1 the first child is passed
      // over and the second one answers.
      if (seen++ < r->position) continue;
      EFI_STATUS status = file_info(&f, size, buffer);
      // A buffer that was too small leaves the position alone, so the caller can repeat the read
      // with a larger one and get the same child.
      if (status == EFI_SUCCESS) ++r->position;
      return status;
    }
    *size = 0;
    return EFI_SUCCESS;
  }

  static EFI_STATUS get_info(EFI_FILE_PROTOCOL* self, EFI_GUID* type, UINTN* size, void* buffer) {
    volume::open_record* r = record_of(self);
    return firmware::current().gate(
        "File.GetInfo", type ? guid_name(*type) : "null", [&]() -> EFI_STATUS {
          if (!r->open || type == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
          if (!(*type == EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;
          EFI_STATUS status =
              file_info(r->file < 0 ? nullptr : &r->owner->files_[r->file], size, buffer);
          // Only the size handed back changes; the record in the buffer keeps its true Size field.
          if (status == EFI_SUCCESS && r->owner->reported_info_size != 0)
            *size = r->owner->reported_info_size;
          return status;
        });
  }

  static EFI_STATUS unsupported(const char* name) {
    return firmware::current().gate(name, "", [] { return EFI_UNSUPPORTED; });
  }
  static EFI_STATUS del(EFI_FILE_PROTOCOL*) { return unsupported("File.Delete"); }
  static EFI_STATUS write(EFI_FILE_PROTOCOL*, UINTN*, void*) { return unsupported("File.Write"); }
  static EFI_STATUS get_position(EFI_FILE_PROTOCOL*, UINT64*) {
    return unsupported("File.GetPosition");
  }
  static EFI_STATUS set_position(EFI_FILE_PROTOCOL*, UINT64) {
    return unsupported("File.SetPosition");
  }
  static EFI_STATUS set_info(EFI_FILE_PROTOCOL*, EFI_GUID*, UINTN, void*) {
    return unsupported("File.SetInfo");
  }
  static EFI_STATUS flush(EFI_FILE_PROTOCOL*) { return unsupported("File.Flush"); }
  static EFI_STATUS open_ex(EFI_FILE_PROTOCOL*, EFI_FILE_PROTOCOL**, CHAR16*, UINT64, UINT64,
                            EFI_FILE_IO_TOKEN*) {
    return unsupported("File.OpenEx");
  }
  static EFI_STATUS token_call(EFI_FILE_PROTOCOL*, EFI_FILE_IO_TOKEN*) {
    return unsupported("File.Ex");
  }

  static EFI_DEVICE_PATH_PROTOCOL* convert_node(const CHAR16*) {
    firmware::current().log_void("PathFromText.ConvertTextToDeviceNode", "");
    return nullptr;
  }

  // As the firmware's converter does it (measured with AAVMF32's): the text is cut into node
  // texts at every '/' outside parentheses, each of them one node. Separators, commas and
  // parentheses before a node text are skipped, so "a//b/" gives the nodes "a" and "b"; a ','
  // ends a device-path instance; unbalanced parentheses end the conversion with what was
  // converted so far; a '\' is part of a node's text. A node text here is always a file-path
  // node: only a mapped prefix stands for device nodes. The path is pool memory that the
  // caller frees.
  static EFI_DEVICE_PATH_PROTOCOL* convert_path(const CHAR16* text) {
    path_from_text* p = live_path_from_text;
    std::u16string t = text ? std::u16string(text) : std::u16string();
    firmware::current().log_void("PathFromText.ConvertTextToDevicePath", narrow(t));
    p->converted.push_back(t);
    if (p->answer_null || text == nullptr || t.empty()) return nullptr;
    std::vector<std::uint8_t> bytes;
    std::u16string_view rest = t;
    const path_from_text::mapping* match = nullptr;
    // Prefixes are tried in the order map_prefix added them and the first match wins, not the
    // longest, so a longer prefix has to be mapped before a shorter one that it begins with.
    for (const auto& m : p->mappings_) {
      if (t.compare(0, m.prefix.size(), m.prefix) == 0) {
        match = &m;
        break;
      }
    }
    if (match != nullptr) {
      bytes = without_end(match->path);
      rest.remove_prefix(match->prefix.size());
    }
    // A fixed node stands for the whole rest of the text, which is then not parsed at all.
    if (match != nullptr && match->node) {
      bytes.insert(bytes.end(), match->node->begin(), match->node->end());
    } else {
      append_text_nodes(rest, bytes);
    }
    std::vector<std::uint8_t> end = end_node();
    bytes.insert(bytes.end(), end.begin(), end.end());
    // Taken straight from the pool, without the AllocatePool gate: the call log shows no
    // allocation, yet the block is counted and must be freed like any other.
    void* memory = p->fw_.pool_memory(bytes.size());
    if (memory == nullptr) return nullptr;
    std::memcpy(memory, bytes.data(), bytes.size());
    return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(memory);
  }

  static void append_text_nodes(std::u16string_view text, std::vector<std::uint8_t>& bytes) {
    auto skipped = [](char16_t u) { return u == u'/' || u == u',' || u == u'(' || u == u')'; };
    std::size_t at = 0;
    // u"\\a/b,c" gives the node "\a", the node "b", an end-of-instance node and the node "c". The
    // separator that ended a node is skipped at the start of the next turn.
    for (;;) {
      while (at < text.size() && skipped(text[at])) ++at;
      if (at == text.size()) return;
      const std::size_t start = at;
      int depth = 0;
      for (; at < text.size(); ++at) {
        if ((text[at] == u'/' || text[at] == u',') && depth == 0) break;
        if (text[at] == u'(') ++depth;
        if (text[at] == u')') --depth;
      }
      // A missing ')' leaves depth above zero and a stray ')' below it; in both cases separators
      // stop ending the node, so the scan runs on to the end of the text and arrives here.
      if (depth != 0) return;
      std::vector<std::uint8_t> n = file_path_node(text.substr(start, at - start));
      bytes.insert(bytes.end(), n.begin(), n.end());
      if (at < text.size() && text[at] == u',') {
        bytes.insert(bytes.end(), {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, 0});
      }
    }
  }
};

volume::volume(firmware& fw, EFI_HANDLE handle, std::vector<std::uint8_t> device_path)
    : fw_(fw), handle_(handle ? handle : fw.new_handle()) {
  interface_ = new (fw_.firmware_memory(sizeof(record))) record{};
  interface_->owner = this;
  interface_->protocol.Revision = 0x00010000;
  interface_->protocol.OpenVolume = file_thunks::open_volume;
  fw_.install(handle_, &interface_->protocol);
  // Without a path no DevicePath protocol is installed, so LocateDevicePath passes over a handle
  // that was newly made for this volume.
  if (!device_path.empty()) {
    void* memory = fw_.firmware_memory(device_path.size());
    std::memcpy(memory, device_path.data(), device_path.size());
    fw_.install(handle_, static_cast<EFI_DEVICE_PATH_PROTOCOL*>(memory));
  }
}

void volume::add_file(std::u16string name, std::vector<std::uint8_t> data,
                      std::optional<UINT64> reported_size) {
  files_.push_back({std::move(name), std::move(data), reported_size});
}

// Adds just the directory's own entry. Its children are separate entries with full names, and may
// be added before or after it.
void volume::add_directory(std::u16string name) {
  files_.push_back({std::move(name), {}, std::nullopt, true});
}

volume::open_record* volume::new_record(int file) {
  open_record* r = nullptr;
  // firmware_memory hands out whole pages and does not take them back, so closed records are
  // reused; otherwise each open would cost the arena at least a page.
  for (open_record* candidate : records_) {
    if (!candidate->open) {
      r = candidate;
      break;
    }
  }
  if (r == nullptr) {
    r = new (fw_.firmware_memory(sizeof(open_record))) open_record{};
    records_.push_back(r);
  }
  EFI_FILE_PROTOCOL& p = r->protocol;
  p = {};
  p.Revision = 0x00010000;
  p.Open = file_thunks::open;
  p.Close = file_thunks::close;
  p.Delete = file_thunks::del;
  p.Read = file_thunks::read;
  p.Write = file_thunks::write;
  p.GetPosition = file_thunks::get_position;
  p.SetPosition = file_thunks::set_position;
  p.GetInfo = file_thunks::get_info;
  p.SetInfo = file_thunks::set_info;
  p.Flush = file_thunks::flush;
  p.OpenEx = file_thunks::open_ex;
  p.ReadEx = file_thunks::token_call;
  p.WriteEx = file_thunks::token_call;
  p.FlushEx = file_thunks::token_call;
  r->owner = this;
  r->file = file;
  r->position = 0;
  r->open = true;
  ++open_handles;
  return r;
}

path_from_text::path_from_text(firmware& fw) : fw_(fw) {
  auto* rec = new (fw_.firmware_memory(sizeof(record))) record{};
  rec->owner = this;
  rec->protocol.ConvertTextToDeviceNode = file_thunks::convert_node;
  rec->protocol.ConvertTextToDevicePath = file_thunks::convert_path;
  fw_.install(fw_.new_handle(), &rec->protocol);
  live_path_from_text = this;
}

void path_from_text::map_prefix(std::u16string prefix, std::vector<std::uint8_t> path,
                                std::optional<std::vector<std::uint8_t>> node) {
  mappings_.push_back({std::move(prefix), std::move(path), std::move(node)});
}

}  // namespace fake
