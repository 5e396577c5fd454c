// The runtime's self-test on the target. The division, bit-count and memory checks go through
// the calls that the compiler itself emits for / and %, __builtin_clz and memcpy, so they test
// the run-time ABI's register conventions as compiled code relies on them. Results are checked
// against tables and against properties (q * d + r = n), so no second implementation is needed
// here.
//
// The run's command line (QEMU's -append) selects what runs: nothing or "mode=all" runs every
// check and exits with 0 when all pass, 1 otherwise; "mode=halt-<entry>" divides by zero
// through one entry (or fails the stack check) and must end in the halting report, which
// exits with 3.
//
// Nothing here may store an address in data (no tables of strings): the binary runs at
// whatever address QEMU loads it.
#include <climits>
#include <cstddef>
#include <cstdint>

#include "runtime/fatal_report.hpp"
#include "runtime/runtime.hpp"
#include "tests/kernel/semihosting.hpp"

namespace {

// selftest_main reads the command line and either hands over to run_halt_mode or passes a single
// report through the check functions in turn, prints its totals and exits. The checks feed their
// results to expect, which counts them and prints the first failures; opaque keeps the compiler
// from working out operands in advance. The two fatal reports defined at the end exit with their
// own code, which is how a halt mode succeeds: coming back from the entry counts as a failure. All
// output and every exit go through semihosting.
constexpr std::uint32_t exit_passed = 0;
constexpr std::uint32_t exit_failed = 1;
constexpr std::uint32_t exit_halted = 3;

void print(const char* text) { semihosting::write0(text); }

[[noreturn]] void exit_with(std::uint32_t code) { semihosting::exit_extended(code); }

void print_decimal(std::uint32_t value) {
  // Ten digits for 4294967295, the largest value, and the terminating zero.
  char text[11];
  // The remainder by 10 yields the lowest digit first, so the text is built backwards from the end
  // of the buffer.
  char* at = text + sizeof text;
  *--at = '\0';
  // The body runs at least once, so 0 prints as "0" and not as an empty text.
  do {
    *--at = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  print(at);
}

void print_hex(std::uint64_t value) {
  // "0x", sixteen digits and the terminating zero; leading zeros are kept, so the width is fixed.
  char text[19];
  text[0] = '0';
  text[1] = 'x';
  for (int i = 0; i < 16; ++i) {
    // The highest four bits come first: i = 0 shifts by 60 and i = 15 by 0.
    text[2 + i] = "0123456789abcdef"[(value >> (60 - 4 * i)) & 0xF];
  }
  text[18] = '\0';
  print(text);
}

// A value the compiler cannot see through: / and % on it become run-time ABI calls.
template <typename T>
T opaque(T value) {
  // The empty assembly claims to read and modify the value, so the compiler can assume nothing
  // about the result. volatile keeps the statement even where the result is unused, as in
  // run_halt_mode.
  asm volatile("" : "+r"(value));
  return value;
}

// Beyond these, failures are only counted.
constexpr unsigned max_reported_failures = 20;

struct report {
  unsigned checks = 0;
  unsigned failures = 0;
};

// `what` names the failing check; the two details are usually its operands, printed in hexadecimal
// so that the case can be repeated.
void expect(report& r, bool passed, const char* what, std::uint64_t detail_a = 0,
            std::uint64_t detail_b = 0) {
  ++r.checks;
  if (!passed) {
    ++r.failures;
    // The counter is already raised here, so failures 1 to 20 are printed and the 21st is the
    // first to be counted silently.
    if (r.failures > max_reported_failures) {
      return;
    }
    print("FAIL: ");
    print(what);
    print(" ");
    print_hex(detail_a);
    print(" ");
    print_hex(detail_b);
    print("\n");
  }
}

// A linear congruential generator: reproducible operands without a library.
struct random_numbers {
  std::uint32_t state;
  std::uint32_t next() {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on; the same starting
    // state always gives the same sequence.
    state = state * 1664525u + 1013904223u;
    return state;
  }
  std::uint64_t next64() {
    // The first draw has a statement of its own because the operands of | may be evaluated in
    // either order; this way it is always the high half.
    const std::uint64_t high = next();
    return (high << 32) | next();
  }
};

struct u32_division {
  std::uint32_t n, d, q, r;
};
struct s32_division {
  std::int32_t n, d, q, r;
};
struct u64_division {
  std::uint64_t n, d, q, r;
};
struct s64_division {
  std::int64_t n, d, q, r;
};

// Results are written out: 0xFFFF * 0x10001 is exactly 0xFFFFFFFF, so that row must leave no
// remainder.
constexpr u32_division u32_cases[] = {
    {7, 2, 3, 1},
    {5, 7, 0, 5},
    {0xFFFFFFFF, 1, 0xFFFFFFFF, 0},
    {0xFFFFFFFF, 0xFFFF, 0x10001, 0},
    {0x80000000, 3, 0x2AAAAAAA, 2},
    {1000000007, 10, 100000000, 7},
};
constexpr s32_division s32_cases[] = {
    {-7, 2, -3, -1},
    {7, -2, -3, 1},
    {-7, -2, 3, -1},
    {INT32_MIN, -1, INT32_MIN, 0},
};
constexpr u64_division u64_cases[] = {
    {0xFFFFFFFFFFFFFFFF, 0x100000000, 0xFFFFFFFF, 0xFFFFFFFF},
    {0x123456789ABCDEF0, 0x1000, 0x123456789ABCD, 0xEF0},
    {5, 0x100000000, 0, 5},
    {1000000007, 10, 100000000, 7},
};
constexpr s64_division s64_cases[] = {
    {-7, 2, -3, -1},
    {7, -2, -3, 1},
    {INT64_MIN, -1, INT64_MIN, 0},
    {-0x100000001, 0x100000000, -1, -1},
};

constexpr int sweep_rounds = 20000;

void check_division(report& r) {
  for (const auto& c : u32_cases) {
    // Both operands are hidden, otherwise the compiler could compute the result from the constant
    // table and no division would run.
    expect(r, opaque(c.n) / opaque(c.d) == c.q, "__aeabi_uidiv", c.n, c.d);
    expect(r, opaque(c.n) % opaque(c.d) == c.r, "__aeabi_uidivmod", c.n, c.d);
  }
  for (const auto& c : s32_cases) {
    // INT32_MIN / -1 overflows in C++: call the entries directly for the table.
    expect(r, __aeabi_idiv(opaque(c.n), opaque(c.d)) == c.q, "__aeabi_idiv",
           static_cast<std::uint32_t>(c.n), static_cast<std::uint32_t>(c.d));
    // The packed result has the remainder in its high word; the quotient has just been checked
    // through __aeabi_idiv.
    const std::uint64_t both = __aeabi_idivmod(opaque(c.n), opaque(c.d));
    expect(r, static_cast<std::int32_t>(both >> 32) == c.r, "__aeabi_idivmod",
           static_cast<std::uint32_t>(c.n), static_cast<std::uint32_t>(c.d));
  }
  for (const auto& c : u64_cases) {
    expect(r, opaque(c.n) / opaque(c.d) == c.q, "__aeabi_uldivmod quotient", c.n, c.d);
    expect(r, opaque(c.n) % opaque(c.d) == c.r, "__aeabi_uldivmod remainder", c.n, c.d);
  }
  for (const auto& c : s64_cases) {
    // These rows use the operators themselves, and INT64_MIN / -1 overflows in C++, so a divisor
    // of -1 is passed over.
    if (c.d != -1) {
      expect(r, opaque(c.n) / opaque(c.d) == c.q, "__aeabi_ldivmod quotient",
             static_cast<std::uint64_t>(c.n), static_cast<std::uint64_t>(c.d));
      expect(r, opaque(c.n) % opaque(c.d) == c.r, "__aeabi_ldivmod remainder",
             static_cast<std::uint64_t>(c.n), static_cast<std::uint64_t>(c.d));
    }
  }

  random_numbers random{12345};
  for (int i = 0; i < sweep_rounds; ++i) {
    const std::uint32_t n = random.next() >> (random.next() % 32);
    // Setting the lowest bit rules out a zero divisor and makes every divisor of the sweep odd.
    const std::uint32_t d = (random.next() >> (random.next() % 32)) | 1;
    const std::uint32_t q = opaque(n) / opaque(d);
    const std::uint32_t rem = opaque(n) % opaque(d);
    // The identity alone is not enough: for 7 / 3, a quotient of 0 with remainder 7 satisfies it
    // too, and only rem < d rejects that.
    expect(r, q * d + rem == n && rem < d, "u32 division sweep", n, d);

    // A full random word is mixed in, so the numerator takes both signs. The divisor below has at
    // most its sign bit flipped, so it stays odd and cannot become zero.
    const auto sn = static_cast<std::int32_t>(n ^ random.next());
    auto sd = static_cast<std::int32_t>(d ^ (random.next() & 0x80000000));
    // The quotient 2^31 does not fit in 32 bits, so the operators would be undefined for this
    // pair.
    if (sn == INT32_MIN && sd == -1) {
      sd = 3;
    }
    const std::int32_t sq = opaque(sn) / opaque(sd);
    const std::int32_t srem = opaque(sn) % opaque(sd);
    // Division truncates towards zero, so a remainder that is not zero has the numerator's sign.
    const bool remainder_sign_ok = srem == 0 || ((srem < 0) == (sn < 0));
    // The identity is computed in unsigned arithmetic, since a wrong quotient could overflow a
    // signed product, which is undefined; unsigned values just wrap.
    expect(r,
           static_cast<std::uint32_t>(sq) * static_cast<std::uint32_t>(sd) +
                       static_cast<std::uint32_t>(srem) ==
                   static_cast<std::uint32_t>(sn) &&
               remainder_sign_ok,
           "s32 division sweep", static_cast<std::uint32_t>(sn), static_cast<std::uint32_t>(sd));

    const std::uint64_t n64 = random.next64() >> (random.next() % 64);
    const std::uint64_t d64 = (random.next64() >> (random.next() % 64)) | 1;
    const std::uint64_t q64 = opaque(n64) / opaque(d64);
    const std::uint64_t rem64 = opaque(n64) % opaque(d64);
    expect(r, q64 * d64 + rem64 == n64 && rem64 < d64, "u64 division sweep", n64, d64);

    const auto sn64 = static_cast<std::int64_t>(n64 ^ (random.next64() & 0x8000000000000000));
    // Flipping only the sign bit leaves the low bit that d64 had set, so the divisor is never
    // zero.
    const auto sd64 = static_cast<std::int64_t>(d64 ^ (random.next64() & 0x8000000000000000));
    // Unlike the 32-bit sweep, which swaps in another divisor, this one leaves out the overflowing
    // pair.
    if (!(sn64 == INT64_MIN && sd64 == -1)) {
      const std::int64_t sq64 = opaque(sn64) / opaque(sd64);
      const std::int64_t srem64 = opaque(sn64) % opaque(sd64);
      const bool sign_ok = srem64 == 0 || ((srem64 < 0) == (sn64 < 0));
      expect(r,
             static_cast<std::uint64_t>(sq64) * static_cast<std::uint64_t>(sd64) +
                         static_cast<std::uint64_t>(srem64) ==
                     static_cast<std::uint64_t>(sn64) &&
                 sign_ok,
             "s64 division sweep", static_cast<std::uint64_t>(sn64),
             static_cast<std::uint64_t>(sd64));
    }
  }
}

void check_long_arithmetic(report& r) {
  random_numbers random{777};
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t value = random.next64();
    // Counts stop at 63 because the C++ operators on the other side of the comparison are
    // undefined from 64 on.
    for (int count = 0; count < 64; ++count) {
      // Shifts bind tighter than ==, so the helper's result is compared with the whole shifted
      // value. The hidden operands leave the compiler to emit its own shift by an unknown count.
      expect(r, __aeabi_llsl(value, count) == opaque(value) << opaque(count), "__aeabi_llsl", value,
             static_cast<std::uint64_t>(count));
      expect(r, __aeabi_llsr(value, count) == opaque(value) >> opaque(count), "__aeabi_llsr", value,
             static_cast<std::uint64_t>(count));
      const auto signed_value = static_cast<std::int64_t>(value);
      // The value stays signed on both sides, so vacated high bits must be filled with copies of
      // the sign bit.
      expect(r, __aeabi_lasr(signed_value, count) == opaque(signed_value) >> opaque(count),
             "__aeabi_lasr", value, static_cast<std::uint64_t>(count));
    }
    const std::uint64_t other = random.next64();
    expect(r, __aeabi_lmul(value, other) == opaque(value) * opaque(other), "__aeabi_lmul", value,
           other);
  }
}

// __builtin_clz and __builtin_ctz as the compiler emits them: calls of __clzsi2 and __ctzsi2
// on ARMv4, instructions on later cores. A count is right when shifting by it brings the
// highest (lowest) set bit to the end of the word, so no second implementation is needed.
void check_bit_scan(report& r) {
  // Zero goes to the helpers directly, because the builtins are undefined for it.
  expect(r, __clzsi2(opaque(0u)) == 32, "__clzsi2 of 0");
  expect(r, __ctzsi2(opaque(0u)) == 32, "__ctzsi2 of 0");
  random_numbers random{4242};
  for (int i = 0; i < sweep_rounds; ++i) {
    // The right shift clears high bits and the left shift low ones, which varies both counts;
    // together they can also clear the whole word.
    const std::uint32_t value = ((random.next() >> (random.next() % 32)) << (random.next() % 32));
    if (value == 0) {
      continue;
    }
    const int leading = __builtin_clz(opaque(value));
    const int trailing = __builtin_ctz(opaque(value));
    // For 0x50 the count is 25, and 0x50 >> 6 is 1. The range is tested first so that the shift
    // amount cannot leave 0 to 31.
    expect(r, leading >= 0 && leading < 32 && (value >> (31 - leading)) == 1, "clz", value,
           static_cast<std::uint32_t>(leading));
    // For 0x50 the count is 4: shifting left by 27 brings bit 4 to the top and pushes bit 6 out,
    // leaving 0x80000000.
    expect(r, trailing >= 0 && trailing < 32 && (value << (31 - trailing)) == 0x80000000u, "ctz",
           value, static_cast<std::uint32_t>(trailing));
    // Where the builtins compile to instructions, these direct calls are what exercises the
    // helpers.
    expect(r, __clzsi2(opaque(value)) == leading && __ctzsi2(opaque(value)) == trailing,
           "__clzsi2 and __ctzsi2 called directly", value);
  }
}

constexpr unsigned char marker = 0xA5;
constexpr std::size_t area = 160;
constexpr std::size_t max_offset = 8;
// This is 144, so even at offset 7 the range ends at byte 151 and 9 marker bytes remain behind it
// to reveal an overrun.
constexpr std::size_t max_length = area - 2 * max_offset;

// Within the 160 bytes of an area no two pattern values are equal, so a copy from the wrong offset
// cannot pass.
unsigned char pattern_byte(std::size_t i) { return static_cast<unsigned char>(i * 7 + 1); }

// Bytes [offset, offset + n) of `to` hold the pattern starting at `first`, all others the
// marker.
bool holds_pattern(const unsigned char* to, std::size_t offset, std::size_t n, std::size_t first) {
  for (std::size_t i = 0; i < area; ++i) {
    const bool inside = i >= offset && i < offset + n;
    // With offset 3 and first 1, to[3] must be pattern_byte(1), which is 8. Bytes on both sides of
    // the range are checked as well.
    if (to[i] != (inside ? pattern_byte(first + i - offset) : marker)) {
      return false;
    }
  }
  return true;
}

void fill_marker(unsigned char* to) {
  for (std::size_t i = 0; i < area; ++i) {
    to[i] = marker;
  }
}

void check_memory(report& r) {
  unsigned char from[area];
  unsigned char to[area];
  for (std::size_t i = 0; i < area; ++i) {
    from[i] = pattern_byte(i);
  }
  for (std::size_t to_offset = 0; to_offset < max_offset; ++to_offset) {
    for (std::size_t from_offset = 0; from_offset < max_offset; ++from_offset) {
      for (std::size_t n = 0; n <= max_length; ++n) {
        fill_marker(to);
        // A hidden length keeps the compiler from expanding the copy in place for a known size.
        memcpy(to + to_offset, from + from_offset, opaque(n));
        // The first detail packs both offsets: 0x305 means destination offset 3 and source offset
        // 5.
        expect(r, holds_pattern(to, to_offset, n, from_offset), "memcpy",
               to_offset * 256 + from_offset, n);
        fill_marker(to);
        memmove(to + to_offset, from + from_offset, opaque(n));
        expect(r, holds_pattern(to, to_offset, n, from_offset), "memmove disjoint",
               to_offset * 256 + from_offset, n);
      }
    }
  }

  // Overlapping moves within one buffer, both directions.
  for (std::size_t from_at = 0; from_at < 16; ++from_at) {
    for (std::size_t to_at = 0; to_at < 16; ++to_at) {
      // Both starts are at most 15, so the bound keeps source and destination inside the buffer;
      // the longest move is 140 bytes.
      for (std::size_t n = 0; n + 16 <= area; n += 7) {
        // The move overwrites part of its own source, so each round needs a freshly filled buffer.
        unsigned char buffer[area];
        for (std::size_t i = 0; i < area; ++i) {
          buffer[i] = pattern_byte(i);
        }
        memmove(buffer + to_at, buffer + from_at, opaque(n));
        bool ok = true;
        for (std::size_t i = 0; i < area; ++i) {
          const bool moved = i >= to_at && i < to_at + n;
          // A moved byte must show the value its source had before the move: from 5 to 2, byte 2
          // holds pattern_byte(5). All other bytes keep their own value.
          ok = ok && buffer[i] == pattern_byte(moved ? i - to_at + from_at : i);
        }
        expect(r, ok, "memmove overlapping", to_at * 256 + from_at, n);
      }
    }
  }

  for (std::size_t offset = 0; offset < max_offset; ++offset) {
    for (std::size_t n = 0; n <= max_length; ++n) {
      fill_marker(to);
      // The value is wider than a byte on purpose: only its low byte, 0xC3, may be stored.
      memset(to + offset, opaque(0x1C3), opaque(n));
      bool ok = true;
      for (std::size_t i = 0; i < area; ++i) {
        const bool inside = i >= offset && i < offset + n;
        ok = ok && to[i] == (inside ? 0xC3 : marker);
      }
      expect(r, ok, "memset", offset, n);
    }
  }

  fill_marker(to);
  __aeabi_memcpy4(to + 4, from + 8, 12);
  expect(r, holds_pattern(to, 4, 12, 8), "__aeabi_memcpy4");
  fill_marker(to);
  __aeabi_memmove(to + 3, from + 1, 20);
  expect(r, holds_pattern(to, 3, 20, 1), "__aeabi_memmove");
  fill_marker(to);
  // The count comes before the value. Read the other way round, this would be a fill of zero
  // bytes, and to[1] would still hold the marker.
  __aeabi_memset(to + 1, 5, 0);
  expect(r, to[0] == marker && to[1] == 0 && to[5] == 0 && to[6] == marker, "__aeabi_memset");
  fill_marker(to);
  __aeabi_memclr8(to + 8, 16);
  expect(r, to[7] == marker && to[8] == 0 && to[23] == 0 && to[24] == marker, "__aeabi_memclr8");
}

// end_offset is the number of characters the conversion must consume, white space, sign and prefix
// included. The text itself serves as the failure label.
void expect_conversion(report& r, const char* text, int base, unsigned long value,
                       std::size_t end_offset) {
  char* end = nullptr;
  const unsigned long result = strtoul(text, &end, base);
  expect(r, result == value && end == text + end_offset, text, result,
         static_cast<std::uint64_t>(end - text));
}

// char is unsigned on ARM and signed on the host: the high-bit cases matter here.
void check_strings(report& r) {
  // The limits below are those of a 32-bit unsigned long; on any other width the build stops here.
  static_assert(sizeof(unsigned long) == 4);
  expect_conversion(r, "4294967295", 0, 0xFFFFFFFF, 10);
  // One above the largest value gives ULONG_MAX, but the end must still lie behind all ten digits.
  expect_conversion(r, "4294967296", 0, ULONG_MAX, 10);
  expect_conversion(r, "0xFFFFFFFF", 0, 0xFFFFFFFF, 10);
  expect_conversion(r, "0x100000000", 0, ULONG_MAX, 11);
  expect_conversion(r, "037777777777", 0, 0xFFFFFFFF, 12);
  expect_conversion(r, "040000000000", 0, ULONG_MAX, 12);
  expect_conversion(r, "-1", 0, 0xFFFFFFFF, 2);
  // The minus sign negates modulo 2^32, so -4294967295 becomes 1.
  expect_conversion(r, "-4294967295", 10, 1, 11);
  expect_conversion(r, " 0x1f,", 16, 31, 5);
  // With no hexadecimal digit after the prefix, only the "0" is converted and the end points at
  // the "x".
  expect_conversion(r, "0x", 0, 0, 1);

  const char high[] = "a\x80";
  // As a signed char 0x80 would be -128 and sort before 'a' (97); compared unsigned it is 128 and
  // sorts after it.
  expect(r, strcmp("\x80", "a") > 0, "strcmp compares unsigned");
  expect(r, strncmp("a\xFF", "a\x01", 2) > 0, "strncmp compares unsigned");
  expect(r, memcmp("\x80", "\x01", 1) > 0, "memcmp compares unsigned");
  // Both 0x80 and -128 convert to the same char, so both must find index 1.
  expect(r, strchr(high, 0x80) == high + 1 && strchr(high, -128) == high + 1, "strchr high byte");
  expect(r, strrchr(high, '\0') == high + 2, "strrchr finds the zero");
  expect(r, memchr(high, -128, 2) == high + 1, "memchr high byte");
  expect(r, strstr("efi=novamap,debug", "debug") != nullptr, "strstr");
  expect(r, strlen(high) == 2 && strnlen(high, 1) == 1, "strlen strnlen");
  expect(r, __stack_chk_guard != 0, "stack guard is not zero");
}

bool mode_is(const char* mode, const char* name) {
  const std::size_t length = strlen(name);
  // The name must be a whole word: "halt-uidiv" does not match "halt-uidivmod", where an 'm'
  // follows. mode[length] is read only after the first `length` characters matched, so it lies at
  // or before the terminating zero.
  return strncmp(mode, name, length) == 0 && (mode[length] == '\0' || mode[length] == ' ');
}

// Ends the run through report_divide_by_zero or report_buffer_overflow when the entry halts.
void run_halt_mode(const char* mode) {
  if (mode_is(mode, "halt-uidiv")) {
    // The inner calls hide the zero divisor from the compiler, and the outer one uses the result,
    // so the division is not dropped as dead code.
    opaque(opaque(1u) / opaque(0u));
  } else if (mode_is(mode, "halt-uidivmod")) {
    opaque(opaque(1u) % opaque(0u));
  } else if (mode_is(mode, "halt-idiv")) {
    opaque(opaque(-1) / opaque(0));
  } else if (mode_is(mode, "halt-idivmod")) {
    opaque(opaque(-1) % opaque(0));
  } else if (mode_is(mode, "halt-uldivmod")) {
    opaque(opaque(std::uint64_t{1}) / opaque(std::uint64_t{0}));
  } else if (mode_is(mode, "halt-ldivmod")) {
    opaque(opaque(std::int64_t{-1}) % opaque(std::int64_t{0}));
  } else if (mode_is(mode, "halt-stack-check")) {
    __stack_chk_fail();
  } else {
    // An unknown mode exits with the failure code, so a misspelled name cannot be taken for a
    // successful halt.
    print("unknown mode\n");
    exit_with(exit_failed);
  }
  print("FAIL: the entry returned instead of halting\n");
  exit_with(exit_failed);
}

}  // namespace

extern "C" {

// The runtime's fatal reports (runtime/fatal_report.hpp; the image links the decompressor's),
// as the self-test observes them.
void report_divide_by_zero() {
  print("Attempting division by 0!\n");
  // Exiting here keeps control from returning to the dividing code. If this happened during the
  // full run, it would end with this code and without the totals.
  exit_with(exit_halted);
}

void report_buffer_overflow(std::int32_t, std::int32_t, std::int32_t) {
  print("detected buffer overflow\n");
  exit_with(exit_halted);
}

[[noreturn]] void selftest_main() {
  char command_line[256];
  // The semihosting call takes the address of this pair and writes the text into the buffer it
  // names. The pointer is set at run time on the stack, so no address is stored in data.
  struct {
    char* buffer;
    std::uint32_t size;
  } request{command_line, sizeof command_line};
  // A result other than 0 means failure and leaves no usable text; an empty line then selects the
  // full run.
  if (semihosting::call(semihosting::operation::get_cmdline, &request) != 0) {
    command_line[0] = '\0';
  }
  const char* mode = strstr(command_line, "mode=");
  // Adding 5 skips "mode=". A line with "mode=" and nothing after it is not "all", so it ends as
  // an unknown mode.
  if (mode != nullptr && !mode_is(mode + 5, "all")) {
    // Does not come back: each path through run_halt_mode ends the run, so the checks below belong
    // to the full run alone.
    run_halt_mode(mode + 5);
  }

  report r;
  check_division(r);
  check_long_arithmetic(r);
  check_bit_scan(r);
  check_memory(r);
  check_strings(r);
  print("runtime self-test: ");
  print_decimal(r.checks);
  print(" checks, ");
  print_decimal(r.failures);
  print(" failed\n");
  exit_with(r.failures == 0 ? exit_passed : exit_failed);
}

}  // extern "C"
