// The graphics request of `video=efifb:`, the choice of the graphics output and its mode, the
// mode list and the key wait, against the fake firmware and its fake graphics outputs.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "efi_stub/firmware.hpp"
#include "efi_stub/framebuffer.hpp"
#include "efi_stub/graphics.hpp"
#include "efi_stub/options.hpp"
#include "efi_stub/uefi/graphics_output.hpp"
#include "efi_stub/uefi/simple_text_input.hpp"
#include "tests/efi_stub/fake/fake_firmware.hpp"
#include "tests/efi_stub/fake/fake_graphics.hpp"
#include "tests/efi_stub/stub_globals.hpp"

namespace {

using fake::bgr;
using fake::bit_mask;
using fake::blt_only;
using fake::rgb;

// All five fields are compared, not just the ones the kind uses, so a row also fails when a
// rejected item has written to a field or a field from an earlier item was lost.
bool same_request(const graphics_mode_request& a, const graphics_mode_request& b) {
  return a.kind == b.kind && a.mode_or_width == b.mode_or_width && a.height == b.height &&
         a.pixel_order == b.pixel_order && a.depth == b.depth;
}

// Prints the fields in the order of the brace initializers in the tables below, so a failure
// message can be held directly against the expected row, for example {2, 1024, 768, -1, 0}.
std::string describe(const graphics_mode_request& r) {
  return "{" + std::to_string(r.kind) + ", " + std::to_string(r.mode_or_width) + ", " +
         std::to_string(r.height) + ", " + std::to_string(r.pixel_order) + ", " +
         std::to_string(r.depth) + "}";
}

// Tests put fake outputs on fw(), run configure() and then look at the filled record, the call
// log, the console text and the pool. The outputs must exist before configure(), because its probe
// expects at least one handle to be reported.
class Graphics : public fresh_firmware_test {
 protected:
  // The boot flow's probe: LocateHandle with no buffer, for the byte size of the handle list.
  UINTN probe() {
    // A size of 0 cannot hold a handle, so the firmware must answer that the buffer is too small
    // and write the needed size. EXPECT is used because the fatal ASSERT form cannot stand in a
    // function that returns a value.
    UINTN size = 0;
    EXPECT_EQ(locate_handles<EFI_GRAPHICS_OUTPUT_PROTOCOL>(&size, nullptr), EFI_BUFFER_TOO_SMALL);
    return size;
  }

  // Runs the request parser, the probe and configure_framebuffer in boot order. The parser does
  // not reset graphics_request, so with the default empty text a request that a test stored
  // beforehand stays in force. Tests that make a firmware call fail repeat these steps by hand,
  // because the failure has to be armed between the probe and the configuration.
  EFI_STATUS configure(const char* request = "") {
    parse_video_mode_request(request);
    UINTN size = probe();
    // Clearing comes after the probe, so that counts and call lists cover configure_framebuffer
    // alone. Otherwise the probe's own LocateHandle would show up in them.
    fw().clear_log();
    fw().clear_console();
    // With a zeroed record, a type of 0 afterwards proves that nothing was filled in, even when
    // one test calls configure() twice.
    record = {};
    return configure_framebuffer(&record, &guid, size);
  }

  // Service calls without the console's, as "Service(detail)".
  std::vector<std::string> services() const {
    // Console output is checked through console_text(), and the number of OutputString calls
    // depends on how a message is split up, so those calls are left out here. Indexes into this
    // list therefore match indexes into fw().calls() only while nothing is printed.
    std::vector<std::string> out;
    for (const fake::call& c : fw().calls())
      if (c.service != "OutputString") out.push_back(c.service + "(" + c.detail + ")");
    return out;
  }

  // A fresh firmware (and freshly loaded globals) for each row of a table.
  void restart() {
    // The base class renews the firmware and the globals but knows nothing of the record, which is
    // cleared here. Loops call this first and then build their outputs, since those are
    // constructed on the firmware that fw() returns.
    fresh_firmware_test::restart();
    record = {};
  }

  framebuffer_record record{};
  EFI_GUID guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
};

// ---------------------------------------------------------------------------------------------
// Request grammar

TEST_F(Graphics, RequestGrammar) {
  // The rows pin down how the text is split at commas, how numbers are read and which items are
  // rejected. An item counts only if it is consumed to its end or to a comma, so "mode=3x" and
  // "autox" leave the request at zero while "auto," is accepted.
  struct row {
    const char* text;
    graphics_mode_request expected;  // from an all-zero request
  };
  // In the expected values kind 1 is a mode number, 2 a resolution, 3 auto and 4 list, while 0
  // means that no item was accepted. The pixel order is -1 when a resolution names none, 0 for rgb
  // and 1 for bgr. Mode numbers follow the C prefixes, so 010 is 8, whereas resolutions are
  // decimal. Oversized numbers are cut: 4294967298 is 2^32 + 2 and becomes 2, and depth 300
  // becomes 300 - 256 = 44.
  const row rows[] = {
      {"", {0, 0, 0, 0, 0}},
      {"mode=0x10", {1, 16, 0, 0, 0}},
      {"mode=0X10", {1, 16, 0, 0, 0}},
      {"mode=010", {1, 8, 0, 0, 0}},
      {"mode=3", {1, 3, 0, 0, 0}},
      {"mode=", {1, 0, 0, 0, 0}},
      {"mode=4294967298", {1, 2, 0, 0, 0}},  // low 32 bits
      {"mode=0x", {0, 0, 0, 0, 0}},  // octal 0, then an 'x' that ends nothing
      {"mode=09", {0, 0, 0, 0, 0}},  // the octal number stops at the 9
      {"mode=3x", {0, 0, 0, 0, 0}},
      {"mode= 3", {0, 0, 0, 0, 0}},
      {"mode=-1", {0, 0, 0, 0, 0}},
      {"Mode=3", {0, 0, 0, 0, 0}},
      {"1024x768", {2, 1024, 768, -1, 0}},
      {"1024x768-rgb", {2, 1024, 768, 0, 0}},
      {"1024x768-bgr", {2, 1024, 768, 1, 0}},
      {"1024x768-24", {2, 1024, 768, -1, 24}},
      {"1024x768-300", {2, 1024, 768, -1, 44}},  // low 8 bits
      {"010x0768", {2, 10, 768, -1, 0}},  // decimal, leading zeros and all
      {"1024X768", {0, 0, 0, 0, 0}},
      {"1024x768-rgbx", {0, 0, 0, 0, 0}},
      {"1024x768-RGB", {0, 0, 0, 0, 0}},
      {"1024x768-", {0, 0, 0, 0, 0}},
      {"1024x768x", {0, 0, 0, 0, 0}},
      {"1024x", {0, 0, 0, 0, 0}},
      {"1024", {0, 0, 0, 0, 0}},
      {"x768", {0, 0, 0, 0, 0}},
      {"1024x768 ", {0, 0, 0, 0, 0}},
      {"auto", {3, 0, 0, 0, 0}},
      {"list", {4, 0, 0, 0, 0}},
      {"AUTO", {0, 0, 0, 0, 0}},
      {" auto", {0, 0, 0, 0, 0}},
      {"autox", {0, 0, 0, 0, 0}},
      {"listing", {0, 0, 0, 0, 0}},
      {"auto,", {3, 0, 0, 0, 0}},
      {",,auto", {3, 0, 0, 0, 0}},
      {"auto,mode=2", {1, 2, 0, 0, 0}},
      {"mode=2,foo,list", {4, 2, 0, 0, 0}},
      {"mode=5,1024x76q", {1, 5, 0, 0, 0}},
      {"mode=09,auto", {3, 0, 0, 0, 0}},  // reading goes on after the invalid item's comma
      // Fields that the last item does not write keep what earlier items wrote.
      {"1280x720-bgr,mode=7", {1, 7, 720, 1, 0}},
      {"1280x720-16,auto", {3, 1280, 720, -1, 16}},
  };
  for (const row& r : rows) {
    // The parser writes just the fields that an accepted item names, so without this reset values
    // would leak from one row into the next.
    graphics_request = {};
    parse_video_mode_request(r.text);
    EXPECT_TRUE(same_request(graphics_request, r.expected))
        << "\"" << r.text << "\" gave " << describe(graphics_request);
  }
}

// Rejected items must leave all fields alone, and accepted ones must change only their own. The
// starting request has no zero field, so a stray reset would be visible.
TEST_F(Graphics, InvalidItemsKeepAnEarlierRequest) {
  graphics_request = {2, 800, 600, 1, 32};
  // Of the four items only "mode=" is accepted. It sets the kind to 1 and the mode number to 0,
  // which overwrites the width 800, while height 600, order 1 and depth 32 stay from the starting
  // request.
  parse_video_mode_request("foo,1024X768,mode=,x");
  EXPECT_TRUE(same_request(graphics_request, {1, 0, 600, 1, 32})) << describe(graphics_request);
  // This parse continues from the previous result without a reset. Both items are rejected, one
  // for its upper case and one for the trailing q, so the same request is expected again.
  parse_video_mode_request("AUTO,mode=1q");
  EXPECT_TRUE(same_request(graphics_request, {1, 0, 600, 1, 32})) << describe(graphics_request);
}

// Here the request passes through the whole command line parser, which has to find the video
// option, remove quotes and hand on what follows "efifb:".
TEST_F(Graphics, VideoOptionReachesTheRequest) {
  struct row {
    const char* line;
    graphics_mode_request expected;
  };
  // When the option is repeated both are applied in order, so list overrides auto. Another
  // driver's name, or "efifb" without a colon and request, changes nothing.
  const row rows[] = {
      {"video=efifb:mode=2", {1, 2, 0, 0, 0}},
      {"video=\"efifb:1024x768-bgr\"", {2, 1024, 768, 1, 0}},
      {"video=efifb:auto video=efifb:list", {4, 0, 0, 0, 0}},
      {"video=vesafb:mode=2", {0, 0, 0, 0, 0}},
      {"video=efifb", {0, 0, 0, 0, 0}},
  };
  for (const row& r : rows) {
    graphics_request = {};
    // A fatal check, because the request says nothing useful once the command line itself was
    // refused.
    ASSERT_EQ(apply_command_line_options(r.line), EFI_SUCCESS) << r.line;
    EXPECT_TRUE(same_request(graphics_request, r.expected))
        << r.line << " gave " << describe(graphics_request);
  }
}

TEST_F(Graphics, HasPrefix) {
  struct row {
    const char* text;
    const char* prefix;
    bool expected;
  };
  // The edge cases are a text that is a proper start of the prefix ("mode" against "mode="), which
  // is no match, and the empty prefix, which matches any text, the empty one included. Case
  // counts.
  const row rows[] = {
      {"mode=3", "mode=", true},  {"mode=", "mode=", true}, {"mode", "mode=", false},
      {"Mode=3", "mode=", false}, {"auto", "", true},       {"", "", true},
      {"", "a", false},
  };
  for (const row& r : rows)
    EXPECT_EQ(has_prefix(r.text, r.prefix), r.expected) << r.text << " / " << r.prefix;
}

// ---------------------------------------------------------------------------------------------
// Choice of the graphics output

TEST_F(Graphics, OneOutputWithoutRequestKeepsTheFirmwaresMode) {
  // The second argument lists the modes and the third is the current one. Mode 1 is 800x600 here,
  // which the record must show because no request asks for a change.
  fake::graphics_output ramfb(fw(), fake::ramfb_modes(), 1);
  ASSERT_EQ(configure(), EFI_SUCCESS);
  // With one output the handle list is exactly one handle long. The size is computed rather than
  // written out, since it depends on the pointer width of the build.
  const std::string handles = std::to_string(sizeof(EFI_HANDLE));
  const std::vector<std::string> expected = {
      "AllocatePool(EfiLoaderData, " + handles + ")",
      "LocateHandle(ByProtocol, GraphicsOutput, " + handles + ")",
      "HandleProtocol(GraphicsOutput)",
      "HandleProtocol(ConsoleOutputTag)",
  };
  std::vector<std::string> calls = services();
  // Fatal, because the following lines index the log and take its last element. The five calls are
  // the allocation, the lookup, two protocol queries and the release of the handle list.
  ASSERT_EQ(calls.size(), 5u);
  // The raw log is indexed here, which is valid because nothing was printed: 0 is AllocatePool, 1
  // LocateHandle, 2 the graphics protocol and 3 the console tag. A missing tag is an ordinary
  // answer and must not rule the output out.
  EXPECT_EQ(fw().calls()[3].status, EFI_UNSUPPORTED);  // no tag on this handle
  // The release is matched by its name alone and then removed, so that the remaining four calls
  // can be compared in full, details and order included.
  EXPECT_EQ(calls.back().rfind("FreePool(", 0), 0u);
  calls.pop_back();
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(fw().calls().back().status, EFI_SUCCESS);
  EXPECT_TRUE(fw().pool_blocks().empty());
  EXPECT_EQ(record.type, framebuffer_type_efi);
  EXPECT_EQ(record.width, 800);
  EXPECT_EQ(record.height, 600);
  EXPECT_EQ(record.base_low, 0x40000000u);
  EXPECT_EQ(fw().console_text(), "");
}

// Each output gets its own framebuffer base, so the record shows which one was chosen.
TEST_F(Graphics, ChoiceAmongSeveralOutputs) {
  // The kinds combine two independent properties: whether the handle carries the console tag, and
  // whether its mode has a framebuffer that can be described or is blt-only.
  enum kind { plain, tagged, blt, blt_tagged };
  struct row {
    const char* what;
    std::vector<kind> outputs;
    EFI_STATUS result;
    int chosen;  // index into outputs, -1 for none
  };
  // The rule behind the rows: the first usable output with a tag wins, and without one the first
  // usable output. The search must therefore go on past a usable plain output, as "second plain,
  // then tagged" shows. A blt-only output is not chosen even when tagged, and if nothing else
  // exists the result is EFI_NOT_FOUND.
  const row rows[] = {
      {"tagged after plain", {plain, tagged}, EFI_SUCCESS, 1},
      {"plain after tagged", {tagged, plain}, EFI_SUCCESS, 0},
      {"two plain: the first", {plain, plain}, EFI_SUCCESS, 0},
      {"two tagged: the first", {tagged, tagged}, EFI_SUCCESS, 0},
      {"a tagged blt-only one does not count", {blt_tagged, plain}, EFI_SUCCESS, 1},
      {"plain after blt-only", {blt, plain, blt}, EFI_SUCCESS, 1},
      {"second plain, then tagged", {plain, plain, tagged}, EFI_SUCCESS, 2},
      {"only blt-only outputs", {blt, blt_tagged}, EFI_NOT_FOUND, -1},
  };
  for (const row& r : rows) {
    restart();
    fake::firmware& f = fw();
    // Held by pointer, so the outputs keep their addresses while the vector grows.
    std::vector<std::unique_ptr<fake::graphics_output>> outputs;
    for (std::size_t i = 0; i < r.outputs.size(); ++i) {
      kind k = r.outputs[i];
      // The outputs have a single mode of the same resolution, so size cannot influence the
      // choice; only the tag and the pixel format differ.
      std::vector<fake::graphics_mode> modes = {k == blt || k == blt_tagged ? blt_only(800, 600)
                                                                            : bgr(800, 600)};
      if (k == tagged || k == blt_tagged)
        outputs.push_back(std::make_unique<fake::graphics_output>(f, modes, 0, fake::console_tag));
      else
        outputs.push_back(std::make_unique<fake::graphics_output>(f, modes, 0));
      // Starting at i + 1 keeps the bases distinct and non-zero: 0x10000000 for the first output,
      // 0x20000000 for the second. The check below rebuilds the value from the chosen index in the
      // same way.
      outputs.back()->set_frame_buffer_base(0x10000000u * (i + 1));
    }
    EXPECT_EQ(configure(), r.result) << r.what;
    EXPECT_TRUE(f.pool_blocks().empty()) << r.what;
    // No request was made, so whichever output is chosen must stay in the mode it already has.
    EXPECT_EQ(f.count("GraphicsOutput.SetMode"), 0u) << r.what;
    if (r.chosen < 0) {
      EXPECT_EQ(record.type, 0) << r.what << ": the record is not touched";
    } else {
      EXPECT_EQ(record.base_low, 0x10000000u * (r.chosen + 1)) << r.what;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Choice of the mode

// One output whose modes cover every way a request can match or miss.
std::vector<fake::graphics_mode> mixed_modes() {
  // The position in this list is the mode number that the tables below refer to, so reordering or
  // inserting modes changes their meaning. 1024x768 appears four times with different formats,
  // 1280x720 twice, and the largest area belongs to a blt-only mode that must not be picked.
  return {
      bgr(640, 480),  // 0
      bgr(800, 600),  // 1, current
      bgr(1024, 768),  // 2
      blt_only(1280, 1024),  // 3
      bit_mask(1024, 768, 0xF800, 0x07E0, 0x001F, 0),  // 4: depth 16
      bit_mask(1024, 768, 0xFF0000, 0x00FF00, 0x0000FF, 0),  // 5: depth 24
      rgb(1024, 768),  // 6
      bgr(1280, 720),  // 7
      rgb(1280, 720),  // 8
  };
}

// A request that cannot be met is not fatal: configuration still succeeds, at most one error line
// appears and the output stays in mode 1. The rows combine requests with three ways in which
// QueryMode can fail to deliver usable information.
TEST_F(Graphics, ModeChoiceByRequest) {
  struct row {
    const char* request;
    std::uint32_t mode;  // the mode described afterwards
    std::string console;
    std::vector<UINT32> failing_queries = {};
    std::vector<UINT32> short_queries = {};  // answered with a record too small to read
    std::vector<UINT32> null_queries = {};  // answered with success and no record
  };
  const std::string invalid = "EFI stub: ERROR: Requested mode is invalid\n";
  const std::string no_info = "EFI stub: ERROR: Couldn't get mode information\n";
  const std::string bad_format = "EFI stub: ERROR: Invalid PixelFormat\n";
  const std::string not_found = "EFI stub: ERROR: Couldn't find requested mode\n";
  // A request by number has a single candidate, so a bad query of mode 2 ends in an error and mode
  // 1 stays. A search by resolution passes over the bad candidate: with mode 2 unreadable,
  // "1024x768" settles on mode 4, the next of that size. Nine modes make 8 the highest valid
  // number. The bgr and rgb modes count as depth 32, which is why "1024x768-32" finds mode 2.
  const row rows[] = {
      {"", 1, ""},
      {"mode=1", 1, ""},
      {"mode=2", 2, ""},
      {"mode=0x8", 8, ""},
      {"mode=9", 1, invalid},  // MaxMode itself
      {"mode=4294967295", 1, invalid},
      {"mode=3", 1, bad_format},
      {"mode=2", 1, no_info, {2}},
      {"1024x768", 2, ""},
      {"1024x768", 4, "", {2}},  // a failed query is passed over
      {"1024x768", 4, "", {}, {2}},
      {"mode=2", 1, no_info, {}, {2}},
      {"mode=2", 1, no_info, {}, {}, {2}},
      {"1024x768", 4, "", {}, {}, {2}},
      {"auto", 8, "", {}, {}, {7}},  // of the two 1280x720 modes the other one
      {"1024x768-bgr", 2, ""},
      {"1024x768-rgb", 6, ""},
      {"1024x768-16", 4, ""},
      {"1024x768-24", 5, ""},
      {"1024x768-32", 2, ""},
      {"1024x768-8", 1, not_found},
      {"800x600", 1, ""},
      {"800x600-rgb", 1, not_found},
      {"1280x1024", 1, not_found},  // only a blt-only mode has it
      {"1x1", 1, not_found},
      {"1280x720-rgb", 8, ""},
      {"auto", 7, ""},  // 1280x720 beats 1024x768; of 7 and 8 the lower number
  };
  for (const row& r : rows) {
    restart();
    std::vector<fake::graphics_mode> modes = mixed_modes();
    // Mode 1 is current at the start of every row, so an expected mode of 1 means that the request
    // was refused or already met.
    fake::graphics_output out(fw(), modes, 1);
    for (UINT32 n : r.failing_queries) out.failing_queries.insert(n);
    for (UINT32 n : r.short_queries) out.short_queries.insert(n);
    for (UINT32 n : r.null_queries) out.null_queries.insert(n);
    // EFI_SUCCESS is expected in the error rows too, since the output can still be described in
    // the mode it has.
    ASSERT_EQ(configure(r.request), EFI_SUCCESS) << r.request;
    EXPECT_EQ(fw().console_text(), r.console) << r.request;
    EXPECT_EQ(out.current_mode(), r.mode) << r.request;
    // SetMode only for a change.
    EXPECT_EQ(out.set_mode_calls, r.mode == 1 ? std::vector<UINT32>{} : std::vector<UINT32>{r.mode})
        << r.request;
    EXPECT_EQ(record.width, modes[r.mode].width) << r.request;
    EXPECT_EQ(record.height, modes[r.mode].height) << r.request;
    // Every queried mode record was given back, and so was the handle list.
    EXPECT_TRUE(fw().pool_blocks().empty()) << r.request;
  }
}

// The information on the current mode is already at hand in the output's Mode record, so a match
// needs no QueryMode. Both forms of request are covered, by resolution and by number.
TEST_F(Graphics, CurrentModeMatchingTheRequestIsNotQueried) {
  fake::graphics_output out(fw(), mixed_modes(), 1);
  ASSERT_EQ(configure("800x600-bgr"), EFI_SUCCESS);
  EXPECT_EQ(fw().count("GraphicsOutput.QueryMode"), 0u);
  // configure() clears the log again, so the count below belongs to this second run. The parser
  // switches the kind to 1 and the number to 1; height and pixel order left by the first request
  // have no effect on a choice by number.
  ASSERT_EQ(configure("mode=1"), EFI_SUCCESS);
  EXPECT_EQ(fw().count("GraphicsOutput.QueryMode"), 0u);
}

TEST_F(Graphics, UnknownRequestKindKeepsTheCurrentMode) {
  fake::graphics_output out(fw(), mixed_modes(), 1);
  // The grammar yields kinds up to 4, so this one is stored directly, and configure() with its
  // empty text leaves it in place. The other fields would suit a real request, for instance mode
  // 2, so treating the kind as a known one would show as a mode change.
  graphics_request = {5, 2, 768, 1, 32};
  ASSERT_EQ(configure(), EFI_SUCCESS);
  EXPECT_EQ(fw().count("GraphicsOutput.QueryMode"), 0u);
  EXPECT_TRUE(out.set_mode_calls.empty());
  EXPECT_EQ(record.width, 800);
  EXPECT_EQ(fw().console_text(), "");
}

TEST_F(Graphics, ResolutionSearchSkipsTheCurrentModeAndStopsAtTheFirstMatch) {
  fake::graphics_output out(fw(), mixed_modes(), 1);
  ASSERT_EQ(configure("1024x768-24"), EFI_SUCCESS);
  std::vector<std::string> queried;
  for (const fake::call& c : fw().calls())
    if (c.service == "GraphicsOutput.QueryMode") queried.push_back(c.detail);
  // Mode 1 is missing because it is current and was compared without a query. Mode 0 has the wrong
  // size, 2 is 32 bits deep, 3 is blt-only and 4 is 16 bits deep; 5 matches, so 6 to 8 are not
  // asked for. The chosen mode is not queried a second time either.
  EXPECT_EQ(queried, (std::vector<std::string>{"0", "2", "3", "4", "5"}));
}

// The order of preference is area, then depth, then the current mode, then the lower number. Modes
// without a usable format and modes whose query fails take no part.
TEST_F(Graphics, AutomaticChoice) {
  struct row {
    const char* what;
    // Examples of the arithmetic: 1280x720 is 921600 pixels and beats 1024x768 with 786432,
    // although it is only 16 bits deep. 65536x65536 is 2^32, which is 0 in 32 bits, so 640x480
    // with 307200 stays chosen.
    std::vector<fake::graphics_mode> modes;
    std::uint32_t current;
    std::uint32_t chosen;
    std::vector<UINT32> failing_queries = {};
  };
  // clang-format off
  const row rows[] = {
      {"larger area wins whatever the depth",
       {bgr(1024, 768), bit_mask(1280, 720, 0xF800, 0x07E0, 0x001F, 0)}, 0, 1},
      {"the current mode stays when it is the largest", {bgr(640, 480), bgr(1920, 1080)}, 1, 1},
      {"equal area: greater depth wins",
       {bit_mask(1024, 768, 0xF800, 0x07E0, 0x001F, 0), bgr(1024, 768)}, 0, 1},
      {"equal area and depth: the current mode stays", {bgr(1024, 768), rgb(1024, 768)}, 1, 1},
      {"equal area and depth: the lower number",
       {bgr(640, 480), bgr(1024, 768), rgb(1024, 768)}, 0, 1},
      {"a larger blt-only mode is passed over", {bgr(640, 480), blt_only(1920, 1080)}, 0, 0},
      {"a failed query is passed over", {bgr(640, 480), bgr(1920, 1080), bgr(800, 600)}, 0, 2,
       {1}},
      {"the area is a 32-bit product", {bgr(640, 480), bgr(65536, 65536)}, 0, 0},
  };
  // clang-format on
  for (const row& r : rows) {
    restart();
    fake::graphics_output out(fw(), r.modes, r.current);
    for (UINT32 n : r.failing_queries) out.failing_queries.insert(n);
    ASSERT_EQ(configure("auto"), EFI_SUCCESS) << r.what;
    EXPECT_EQ(out.current_mode(), r.chosen) << r.what;
    // Staying in the current mode must not cost a SetMode, since setting a mode is a visible
    // change of the display.
    EXPECT_EQ(out.set_mode_calls.size(), r.chosen == r.current ? 0u : 1u) << r.what;
    // Unlike a request by number, the automatic choice prints nothing when a query fails, because
    // other candidates remain.
    EXPECT_EQ(fw().console_text(), "") << r.what;
    EXPECT_TRUE(fw().pool_blocks().empty()) << r.what;
  }
}

TEST_F(Graphics, FailedSetModeDescribesTheModeTheOutputReports) {
  fake::graphics_output out(fw(), fake::ramfb_modes(), 1);
  // Makes the fake answer SetMode with an error, so the output remains in mode 1 although mode 2
  // was asked for.
  out.set_mode_status = EFI_DEVICE_ERROR;
  ASSERT_EQ(configure("mode=2"), EFI_SUCCESS);
  EXPECT_EQ(out.set_mode_calls, std::vector<UINT32>{2});
  EXPECT_EQ(fw().console_text(), "EFI stub: ERROR: Failed to set requested mode\n");
  // The width must come from what the output reports after the attempt. Mode 1 is 800 wide; taking
  // it from the requested mode would describe a screen that is not there.
  EXPECT_EQ(record.width, 800);
  EXPECT_EQ(record.flags, framebuffer_flag_valid);
  EXPECT_TRUE(fw().pool_blocks().empty());
}

TEST_F(Graphics, RecordIsFilledFromTheModeAfterTheChange) {
  // The fake replaces the Mode record's Info on SetMode and spoils the old one: a record filled
  // from information read before the change would show it.
  fake::graphics_output out(fw(),
                            {bgr(640, 480), bit_mask(1024, 768, 0xF800, 0x07E0, 0x1F, 0, 1032)}, 0);
  ASSERT_EQ(configure("mode=1"), EFI_SUCCESS);
  EXPECT_EQ(record.width, 1024);
  EXPECT_EQ(record.bits_per_pixel, 16);
  // The line length follows the 1032 pixels per scan line given last in the mode, not the visible
  // width: 1032 * 2 bytes = 2064, where 1024 * 2 would give 2048.
  EXPECT_EQ(record.line_length, 2064);
  // The red mask 0xF800 covers bits 11 to 15, which gives a size of 5 and a position of 11.
  EXPECT_EQ(record.red_size, 5);
  EXPECT_EQ(record.red_position, 11);
}

// Every firmware call of a choice between two outputs, made to fail one at a time. The plain
// output A comes first, the tagged output B second; the request asks for mode 2.
TEST_F(Graphics, EveryCallOfTheChoiceFailing) {
  struct row {
    const char* service;
    unsigned nth;
    EFI_STATUS result;
    char chosen;  // 'A', 'B' or 0 for none
    std::uint32_t mode;  // the mode described
    std::string console;
    std::size_t pool_left;  // blocks the firmware refused to take back
  };
  const std::string no_info = "EFI stub: ERROR: Couldn't get mode information\n";
  const std::string set_failed = "EFI stub: ERROR: Failed to set requested mode\n";
  // HandleProtocol runs twice per output, first for the graphics protocol and then for the tag. A
  // failure for B loses either B itself or its tag, so the choice falls back to A as the first
  // usable one. A failure to allocate or locate ends the run, a failed query or mode change leaves
  // mode 1, and a failed release changes nothing but the block left over.
  const row rows[] = {
      {nullptr, 0, EFI_SUCCESS, 'B', 2, "", 0},
      {"AllocatePool", 1, EFI_DEVICE_ERROR, 0, 0, "", 0},
      {"LocateHandle", 1, EFI_DEVICE_ERROR, 0, 0, "", 0},
      {"HandleProtocol", 1, EFI_SUCCESS, 'B', 2, "", 0},  // A's graphics output
      {"HandleProtocol", 2, EFI_SUCCESS, 'B', 2, "", 0},  // A's tag: absent anyway
      {"HandleProtocol", 3, EFI_SUCCESS, 'A', 2, "", 0},  // B's graphics output
      {"HandleProtocol", 4, EFI_SUCCESS, 'A', 2, "", 0},  // B's tag
      {"GraphicsOutput.QueryMode", 1, EFI_SUCCESS, 'B', 1, no_info, 0},
      {"FreePool", 1, EFI_SUCCESS, 'B', 2, "", 1},  // the mode information
      {"GraphicsOutput.SetMode", 1, EFI_SUCCESS, 'B', 1, set_failed, 0},
      {"FreePool", 2, EFI_SUCCESS, 'B', 2, "", 1},  // the handle list
  };
  for (const row& r : rows) {
    // The first row has no service and shows the undisturbed result. A std::string must not be
    // built from its null pointer, hence the condition.
    std::string what = r.service ? std::string(r.service) + " #" + std::to_string(r.nth) : "none";
    restart();
    // A is created before B, and the numbering of the HandleProtocol failures in the table relies
    // on that order.
    fake::graphics_output a(fw(), fake::ramfb_modes(), 1);
    fake::graphics_output b(fw(), fake::ramfb_modes(), 1, fake::console_tag);
    a.set_frame_buffer_base(0xA0000000u);
    b.set_frame_buffer_base(0xB0000000u);
    parse_video_mode_request("mode=2");
    UINTN size = probe();
    // Armed after the probe; otherwise "LocateHandle #1" would hit the probe and not the lookup
    // inside configure_framebuffer. The same goes for the table's other call numbers, which start
    // at the configuration.
    if (r.service) fw().fail_call(r.service, r.nth, EFI_DEVICE_ERROR);
    EXPECT_EQ(configure_framebuffer(&record, &guid, size), r.result) << what;
    EXPECT_EQ(fw().console_text(), r.console) << what;
    EXPECT_EQ(fw().pool_blocks().size(), r.pool_left) << what;
    // If no output was chosen, the record must be untouched and neither output may have been
    // switched.
    if (r.chosen == 0) {
      EXPECT_EQ(record.type, 0) << what;
      EXPECT_TRUE(a.set_mode_calls.empty() && b.set_mode_calls.empty()) << what;
    } else {
      EXPECT_EQ(record.base_low, r.chosen == 'A' ? 0xA0000000u : 0xB0000000u) << what;
      EXPECT_EQ(record.width, fake::ramfb_modes()[r.mode].width) << what;
      // The record alone could describe a mode the output is not in, so the fake's own state is
      // compared as well.
      EXPECT_EQ((r.chosen == 'A' ? a : b).current_mode(), r.mode) << what;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Mode list and key wait

TEST_F(Graphics, ModeListShowsEveryModeAndWaits) {
  // The modes cover the forms a list line can take: named pixel orders, blt-only, a depth taken
  // from masks, masks that are all zero and print nothing after the dash, and two format values
  // outside the known ones, printed as xxx.
  fake::graphics_output out(fw(),
                            {
                                rgb(640, 480),  // 0
                                bgr(800, 600),  // 1
                                bgr(1024, 768),  // 2, current
                                blt_only(1280, 1024),  // 3
                                bit_mask(1024, 768, 0xF800, 0x07E0, 0x001F, 0),  // 4
                                bit_mask(320, 200, 0, 0, 0, 0),  // 5
                                {1600, 1200, 4, {}, 1600},  // 6
                                {1600, 1200, -1, {}, 1600},  // 7
                                bgr(1920, 1080),  // 8
                            },
                            2);
  // Mode 8 gets no line because its query fails, yet the heading still says 0-8, since that range
  // comes from the number of modes.
  out.failing_queries.insert(8);
  message_level_limit = 4;  // quiet: the list shows all the same
  ASSERT_EQ(configure("list"), EFI_SUCCESS);
  EXPECT_EQ(fw().console_text(),
            "Available graphics modes are 0-8\n"
            "  * = current mode\n"
            "  - = unusable mode\n"
            "Mode   0   : Resolution 640x480-rgb\n"
            "Mode   1   : Resolution 800x600-bgr\n"
            "Mode   2 * : Resolution 1024x768-bgr\n"
            "Mode   3  -: Resolution 1280x1024-blt\n"
            "Mode   4   : Resolution 1024x768-16\n"
            "Mode   5   : Resolution 320x200-\n"
            "Mode   6  -: Resolution 1600x1200-xxx\n"
            "Mode   7   : Resolution 1600x1200-xxx\n"
            "\n"
            "Press any key to continue (or wait 10 seconds)\n");
  // Line feeds reach the console as CR LF.
  EXPECT_NE(fw().console_units().find(u"\r\nPress any key"), std::u16string::npos);
  // Listing modes chooses none, so the output stays in mode 2 and the record shows its width of
  // 1024.
  EXPECT_EQ(out.set_mode_calls, std::vector<UINT32>{});
  EXPECT_EQ(record.width, 1024);
  EXPECT_TRUE(fw().pool_blocks().empty());
  std::vector<std::string> wait;
  // Mode queries and releases are dropped, which leaves the choice of the output and the key wait.
  // The filter looks at the start of the text, so "HandleProtocol(GraphicsOutput)" is kept.
  for (const std::string& s : services())
    if (s.rfind("GraphicsOutput", 0) != 0 && s.rfind("FreePool", 0) != 0) wait.push_back(s);
  // The timer counts in units of 100 ns, so 100000000 is the 10 seconds the prompt promises.
  // WaitForEvent gets two events, the key and the timer.
  EXPECT_EQ(
      wait,
      (std::vector<std::string>{
          "AllocatePool(EfiLoaderData, " + std::to_string(sizeof(EFI_HANDLE)) + ")",
          "LocateHandle(ByProtocol, GraphicsOutput, " + std::to_string(sizeof(EFI_HANDLE)) + ")",
          "HandleProtocol(GraphicsOutput)", "HandleProtocol(ConsoleOutputTag)",
          "CreateEvent(0x80000000)", "SetTimer(2, 100000000)", "WaitForEvent(2)", "CloseEvent()"}));
}

// Whatever happens in the wait, the configuration itself succeeds. A failed wait is replaced by an
// error line and a plain 10 second pause, so the list stays readable; a timeout or a key press
// needs neither.
TEST_F(Graphics, ModeListKeyWaitOutcomes) {
  struct row {
    const char* what;
    bool key_queued;
    bool no_console_input;
    const char* failing;  // a service of the wait made to fail once
    bool pause;  // the error line and the 10 s Stall
  };
  // "CloseEvent fails" expects no pause, because the wait had already ended properly by then. In
  // the two rows with a queued key the wait gets as far as ReadKeyStroke.
  const row rows[] = {
      {"timer", false, false, nullptr, false},
      {"key", true, false, nullptr, false},
      {"no console input", false, true, nullptr, true},
      {"CreateEvent fails", false, false, "CreateEvent", true},
      {"SetTimer fails", false, false, "SetTimer", true},
      {"WaitForEvent fails", false, false, "WaitForEvent", true},
      {"ReadKeyStroke fails", true, false, "ReadKeyStroke", true},
      {"CloseEvent fails", false, false, "CloseEvent", false},
  };
  const std::string pause_line = "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\n";
  for (const row& r : rows) {
    restart();
    fake::graphics_output out(fw(), {bgr(800, 600)}, 0);
    if (r.key_queued) fw().queue_key({0, u'y'});
    if (r.no_console_input) fw().table()->ConIn = nullptr;
    // Done step by step instead of with configure(), because the failure must be armed after the
    // probe and after the logs are cleared.
    parse_video_mode_request("list");
    UINTN size = probe();
    fw().clear_console();
    fw().clear_log();
    if (r.failing) fw().fail_call(r.failing, 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(configure_framebuffer(&record, &guid, size), EFI_SUCCESS) << r.what;
    std::string console = fw().console_text();
    // A search rather than a comparison, because the console also holds the mode list and the
    // prompt.
    bool paused = console.find(pause_line) != std::string::npos;
    EXPECT_EQ(paused, r.pause) << r.what;
    EXPECT_EQ(fw().count("Stall"), r.pause ? 1u : 0u) << r.what;
    // The handle list is still allocated during the pause and has to be released afterwards, so
    // FreePool ends the log.
    if (r.pause) EXPECT_EQ(fw().calls().back().service, "FreePool") << r.what;
    for (const fake::call& c : fw().calls())
      if (c.service == "Stall") EXPECT_EQ(c.detail, "10000000") << r.what;
    // The timer never outlives the wait, whatever failed.
    std::size_t created = 0, closed = 0;
    for (const fake::call& c : fw().calls()) {
      // A refused CreateEvent yields no event and must not be followed by a close, so only
      // successful ones are counted. Closes count whatever their status, which keeps the row with
      // the refused CloseEvent balanced.
      if (c.service == "CreateEvent" && c.status == EFI_SUCCESS) ++created;
      if (c.service == "CloseEvent") ++closed;
    }
    EXPECT_EQ(created, closed) << r.what;
    // The keyboard is read only after the key event fired. A failed read is not repeated, so the
    // count is 1 in that row too.
    EXPECT_EQ(fw().count("ReadKeyStroke"), r.key_queued ? 1u : 0u) << r.what;
  }
}

// Tests the wait on its own, with the complete sequence of calls for each outcome. Once the event
// exists, CloseEvent must end the sequence, and an earlier status is returned unchanged by it.
TEST_F(Graphics, AwaitKeyOrTimeout) {
  struct row {
    const char* what;
    std::uint32_t microseconds;
    bool key_queued;
    const char* failing;
    EFI_STATUS result;
    std::vector<std::string> calls;
  };
  // One microsecond is ten timer units, so 5 becomes 50. The largest argument, 0xFFFFFFFF, becomes
  // 42949672950, which does not fit in 32 bits and would wrap if multiplied there. When
  // WaitForEvent fails, no key is read although one is queued.
  const row rows[] = {
      {"time passes",
       10000000,
       false,
       nullptr,
       EFI_TIMEOUT,
       {"CreateEvent(0x80000000)", "SetTimer(2, 100000000)", "WaitForEvent(2)", "CloseEvent()"}},
      {"a 64-bit count of 100 ns",
       0xFFFFFFFF,
       false,
       nullptr,
       EFI_TIMEOUT,
       {"CreateEvent(0x80000000)", "SetTimer(2, 42949672950)", "WaitForEvent(2)", "CloseEvent()"}},
      {"a key first",
       5,
       true,
       nullptr,
       EFI_SUCCESS,
       {"CreateEvent(0x80000000)", "SetTimer(2, 50)", "WaitForEvent(2)", "ReadKeyStroke()",
        "CloseEvent()"}},
      {"CreateEvent fails", 5, false, "CreateEvent", EFI_DEVICE_ERROR, {"CreateEvent(0x80000000)"}},
      {"SetTimer fails",
       5,
       false,
       "SetTimer",
       EFI_DEVICE_ERROR,
       {"CreateEvent(0x80000000)", "SetTimer(2, 50)", "CloseEvent()"}},
      {"WaitForEvent fails",
       5,
       true,
       "WaitForEvent",
       EFI_DEVICE_ERROR,
       {"CreateEvent(0x80000000)", "SetTimer(2, 50)", "WaitForEvent(2)", "CloseEvent()"}},
      {"ReadKeyStroke fails",
       5,
       true,
       "ReadKeyStroke",
       EFI_DEVICE_ERROR,
       {"CreateEvent(0x80000000)", "SetTimer(2, 50)", "WaitForEvent(2)", "ReadKeyStroke()",
        "CloseEvent()"}},
      {"CloseEvent's answer is not the result",
       5,
       false,
       "CloseEvent",
       EFI_TIMEOUT,
       {"CreateEvent(0x80000000)", "SetTimer(2, 50)", "WaitForEvent(2)", "CloseEvent()"}},
  };
  for (const row& r : rows) {
    restart();
    // Scan code and character are both non-zero while the receiving key starts at zero, so the
    // checks below notice if either half is not passed on.
    if (r.key_queued) fw().queue_key({0x17, u'q'});
    if (r.failing) fw().fail_call(r.failing, 1, EFI_DEVICE_ERROR);
    EFI_INPUT_KEY key{0, 0};
    EXPECT_EQ(await_key_or_timeout(r.microseconds, &key), r.result) << r.what;
    // No probe runs here and restart() gave a fresh firmware, so the log holds the calls of the
    // wait alone.
    EXPECT_EQ(services(), r.calls) << r.what;
    if (r.result == EFI_SUCCESS) {
      EXPECT_EQ(key.ScanCode, 0x17) << r.what;
      EXPECT_EQ(key.UnicodeChar, u'q') << r.what;
    }
  }
}

TEST_F(Graphics, AwaitKeyWithoutConsoleInput) {
  fw().table()->ConIn = nullptr;
  EFI_INPUT_KEY key{};
  EXPECT_EQ(await_key_or_timeout(10, &key), EFI_UNSUPPORTED);
  // The missing input is noticed before CreateEvent, so there is no event that would need closing.
  EXPECT_TRUE(fw().calls().empty());
}

TEST_F(Graphics, HandleListLongerThanItsBufferIsRefused) {
  fake::graphics_output out(fw(), fake::ramfb_modes(), 1);
  // Makes the fake's LocateHandle report a list one handle longer than it is. Taking that size at
  // its word would mean reading past the allocated buffer.
  fw().locate_handle_overstatement = sizeof(EFI_HANDLE);
  EXPECT_EQ(configure(), EFI_BUFFER_TOO_SMALL);
  // The list must be refused before any entry is used, and the buffer allocated for it still has
  // to go back to the pool.
  EXPECT_EQ(fw().count("HandleProtocol"), 0u);
  EXPECT_TRUE(out.set_mode_calls.empty());
  EXPECT_TRUE(fw().pool_blocks().empty());
}

}  // namespace
