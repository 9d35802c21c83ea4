/*
 * Converts between Unicode code points and the GB18030 codes that code page 936 lacks. A small
 * table of two-byte codes is searched in either direction, once sorted by code point and once by
 * bytes. Four-byte forms are computed instead: BmpPointer and BmpCodePoint map BMP characters to
 * pointers through the runs of kBmpRuns, handling the one moved pair before the search.
 * Supplementary characters map linearly from kSupplementaryPointer. AppendFourByteForm writes a
 * pointer as four mixed-radix bytes and DecodeFourByteForm reads them back, so the two must agree
 * on kPlaces and the alternating bases.
 */
#include "gb18030_codes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <ranges>

#include "utf8_decoder.h"

namespace platform {
namespace {

// GB18030's two-byte codes that code page 936 lacks (it reads most of them
// as private-use characters) or, for the euro sign, writes otherwise; from
// glibc's GB18030. GB18030-2022 gave two-byte codes to 18 more characters
// (U+9FB4 to U+9FBB, U+FE10 to U+FE19), which earlier decoders read as
// private-use characters: they keep their four-byte forms.
struct TwoByteCode {
  // Looked up through TwoByteCodeBeyondGbk with a binary search, so kTwoByteCodes has to stay in
  // ascending code point order.
  char32_t codePoint;
  // Exactly two bytes, so a code of any other length never matches in
  // CharacterOfTwoByteCodeBeyondGbk.
  std::string_view bytes;
};

constexpr std::array kTwoByteCodes = std::to_array<TwoByteCode>({
    {0x01F9, "\xA8\xBF"}, {0x1E3F, "\xA8\xBC"}, {0x20AC, "\xA2\xE3"}, {0x2E81, "\xFE\x50"},
    {0x2E84, "\xFE\x54"}, {0x2E88, "\xFE\x57"}, {0x2E8B, "\xFE\x58"}, {0x2E8C, "\xFE\x5D"},
    {0x2E97, "\xFE\x5E"}, {0x2EA7, "\xFE\x6B"}, {0x2EAA, "\xFE\x6E"}, {0x2EAE, "\xFE\x71"},
    {0x2EB3, "\xFE\x73"}, {0x2EB6, "\xFE\x74"}, {0x2EB7, "\xFE\x75"}, {0x2EBB, "\xFE\x79"},
    {0x2ECA, "\xFE\x84"}, {0x2FF0, "\xA9\x8A"}, {0x2FF1, "\xA9\x8B"}, {0x2FF2, "\xA9\x8C"},
    {0x2FF3, "\xA9\x8D"}, {0x2FF4, "\xA9\x8E"}, {0x2FF5, "\xA9\x8F"}, {0x2FF6, "\xA9\x90"},
    {0x2FF7, "\xA9\x91"}, {0x2FF8, "\xA9\x92"}, {0x2FF9, "\xA9\x93"}, {0x2FFA, "\xA9\x94"},
    {0x2FFB, "\xA9\x95"}, {0x303E, "\xA9\x89"}, {0x3447, "\xFE\x56"}, {0x3473, "\xFE\x55"},
    {0x359E, "\xFE\x5A"}, {0x360E, "\xFE\x5C"}, {0x361A, "\xFE\x5B"}, {0x3918, "\xFE\x60"},
    {0x396E, "\xFE\x5F"}, {0x39CF, "\xFE\x62"}, {0x39D0, "\xFE\x65"}, {0x39DF, "\xFE\x63"},
    {0x3A73, "\xFE\x64"}, {0x3B4E, "\xFE\x68"}, {0x3C6E, "\xFE\x69"}, {0x3CE0, "\xFE\x6A"},
    {0x4056, "\xFE\x6F"}, {0x415F, "\xFE\x70"}, {0x4337, "\xFE\x72"}, {0x43AC, "\xFE\x78"},
    {0x43B1, "\xFE\x77"}, {0x43DD, "\xFE\x7A"}, {0x44D6, "\xFE\x7B"}, {0x464C, "\xFE\x7D"},
    {0x4661, "\xFE\x7C"}, {0x4723, "\xFE\x80"}, {0x4729, "\xFE\x81"}, {0x477C, "\xFE\x82"},
    {0x478D, "\xFE\x83"}, {0x4947, "\xFE\x85"}, {0x497A, "\xFE\x86"}, {0x497D, "\xFE\x87"},
    {0x4982, "\xFE\x88"}, {0x4983, "\xFE\x89"}, {0x4985, "\xFE\x8A"}, {0x4986, "\xFE\x8B"},
    {0x499B, "\xFE\x8D"}, {0x499F, "\xFE\x8C"}, {0x49B6, "\xFE\x8F"}, {0x49B7, "\xFE\x8E"},
    {0x4C77, "\xFE\x96"}, {0x4C9F, "\xFE\x93"}, {0x4CA0, "\xFE\x94"}, {0x4CA1, "\xFE\x95"},
    {0x4CA2, "\xFE\x97"}, {0x4CA3, "\xFE\x92"}, {0x4D13, "\xFE\x98"}, {0x4D14, "\xFE\x99"},
    {0x4D15, "\xFE\x9A"}, {0x4D16, "\xFE\x9B"}, {0x4D17, "\xFE\x9C"}, {0x4D18, "\xFE\x9D"},
    {0x4D19, "\xFE\x9E"}, {0x4DAE, "\xFE\x9F"},
});

// A copy of the table ordered by bytes, built at compile time, so that
// CharacterOfTwoByteCodeBeyondGbk can binary-search on the code rather than scan every entry.
constexpr auto kTwoByteCodesByBytes = [] {
  auto codes = kTwoByteCodes;
  std::ranges::sort(codes, {}, &TwoByteCode::bytes);
  return codes;
}();

// A run of four-byte forms whose pointers and code points both count up by
// one: the run starts at pointer with codePoint and ends where the next
// starts. The pairs are the index-gb18030-ranges table of the WHATWG
// Encoding Standard (the characters of the BMP), generated from Python's
// gb18030 codec; the code points between two runs are GBK's.
struct Run {
  // First pointer of the run; runs are listed in ascending pointer order, which both upper_bound
  // searches depend on.
  std::uint16_t pointer;
  // Code point of the run's first pointer; code points ascend too, so BmpPointer can search on
  // them.
  std::uint16_t codePoint;
};

constexpr Run kBmpRuns[] = {
    {0, 0x0080}, {36, 0x00A5}, {38, 0x00A9}, {45, 0x00B2}, {50, 0x00B8}, {81, 0x00D8}, {89, 0x00E2},
    {95, 0x00EB}, {96, 0x00EE}, {100, 0x00F4}, {103, 0x00F8}, {104, 0x00FB}, {105, 0x00FD},
    {109, 0x0102}, {126, 0x0114}, {133, 0x011C}, {148, 0x012C}, {172, 0x0145}, {175, 0x0149},
    {179, 0x014E}, {208, 0x016C}, {306, 0x01CF}, {307, 0x01D1}, {308, 0x01D3}, {309, 0x01D5},
    {310, 0x01D7}, {311, 0x01D9}, {312, 0x01DB}, {313, 0x01DD}, {341, 0x01FA}, {428, 0x0252},
    {443, 0x0262}, {544, 0x02C8}, {545, 0x02CC}, {558, 0x02DA}, {741, 0x03A2}, {742, 0x03AA},
    {749, 0x03C2}, {750, 0x03CA}, {805, 0x0402}, {819, 0x0450}, {820, 0x0452}, {7922, 0x2011},
    {7924, 0x2017}, {7925, 0x201A}, {7927, 0x201E}, {7934, 0x2027}, {7943, 0x2031}, {7944, 0x2034},
    {7945, 0x2036}, {7950, 0x203C}, {8062, 0x20AD}, {8148, 0x2104}, {8149, 0x2106}, {8152, 0x210A},
    {8164, 0x2117}, {8174, 0x2122}, {8236, 0x216C}, {8240, 0x217A}, {8262, 0x2194}, {8264, 0x219A},
    {8374, 0x2209}, {8380, 0x2210}, {8381, 0x2212}, {8384, 0x2216}, {8388, 0x221B}, {8390, 0x2221},
    {8392, 0x2224}, {8393, 0x2226}, {8394, 0x222C}, {8396, 0x222F}, {8401, 0x2238}, {8406, 0x223E},
    {8416, 0x2249}, {8419, 0x224D}, {8424, 0x2253}, {8437, 0x2262}, {8439, 0x2268}, {8445, 0x2270},
    {8482, 0x2296}, {8485, 0x229A}, {8496, 0x22A6}, {8521, 0x22C0}, {8603, 0x2313}, {8936, 0x246A},
    {8946, 0x249C}, {9046, 0x254C}, {9050, 0x2574}, {9063, 0x2590}, {9066, 0x2596}, {9076, 0x25A2},
    {9092, 0x25B4}, {9100, 0x25BE}, {9108, 0x25C8}, {9111, 0x25CC}, {9113, 0x25D0}, {9131, 0x25E6},
    {9162, 0x2607}, {9164, 0x260A}, {9218, 0x2641}, {9219, 0x2643}, {11329, 0x2E82},
    {11331, 0x2E85}, {11334, 0x2E89}, {11336, 0x2E8D}, {11346, 0x2E98}, {11361, 0x2EA8},
    {11363, 0x2EAB}, {11366, 0x2EAF}, {11370, 0x2EB4}, {11372, 0x2EB8}, {11375, 0x2EBC},
    {11389, 0x2ECB}, {11682, 0x2FFC}, {11686, 0x3004}, {11687, 0x3018}, {11692, 0x301F},
    {11694, 0x302A}, {11714, 0x303F}, {11716, 0x3094}, {11723, 0x309F}, {11725, 0x30F7},
    {11730, 0x30FF}, {11736, 0x312A}, {11982, 0x322A}, {11989, 0x3232}, {12102, 0x32A4},
    {12336, 0x3390}, {12348, 0x339F}, {12350, 0x33A2}, {12384, 0x33C5}, {12393, 0x33CF},
    {12395, 0x33D3}, {12397, 0x33D6}, {12510, 0x3448}, {12553, 0x3474}, {12851, 0x359F},
    {12962, 0x360F}, {12973, 0x361B}, {13738, 0x3919}, {13823, 0x396F}, {13919, 0x39D1},
    {13933, 0x39E0}, {14080, 0x3A74}, {14298, 0x3B4F}, {14585, 0x3C6F}, {14698, 0x3CE1},
    {15583, 0x4057}, {15847, 0x4160}, {16318, 0x4338}, {16434, 0x43AD}, {16438, 0x43B2},
    {16481, 0x43DE}, {16729, 0x44D7}, {17102, 0x464D}, {17122, 0x4662}, {17315, 0x4724},
    {17320, 0x472A}, {17402, 0x477D}, {17418, 0x478E}, {17859, 0x4948}, {17909, 0x497B},
    {17911, 0x497E}, {17915, 0x4984}, {17916, 0x4987}, {17936, 0x499C}, {17939, 0x49A0},
    {17961, 0x49B8}, {18664, 0x4C78}, {18703, 0x4CA4}, {18814, 0x4D1A}, {18962, 0x4DAF},
    {19043, 0x9FA6}, {33469, 0xE76C}, {33470, 0xE7C8}, {33471, 0xE7E7}, {33484, 0xE815},
    {33485, 0xE819}, {33490, 0xE81F}, {33497, 0xE827}, {33501, 0xE82D}, {33505, 0xE833},
    {33513, 0xE83C}, {33520, 0xE844}, {33536, 0xE856}, {33550, 0xE865}, {37845, 0xF92D},
    {37921, 0xF97A}, {37948, 0xF996}, {38029, 0xF9E8}, {38038, 0xF9F2}, {38064, 0xFA10},
    {38065, 0xFA12}, {38066, 0xFA15}, {38069, 0xFA19}, {38075, 0xFA22}, {38076, 0xFA25},
    {38078, 0xFA2A}, {39108, 0xFE32}, {39109, 0xFE45}, {39113, 0xFE53}, {39114, 0xFE58},
    {39115, 0xFE67}, {39116, 0xFE6C}, {39265, 0xFF5F}, {39394, 0xFFE6},
};
// One past the last BMP pointer; it ends the final run, and DecodeFourByteForm uses it to tell BMP
// pointers from the rest.
constexpr std::uint32_t kBmpPointerEnd = 39420;

// One form whose pointer is out of its run's order: GB18030-2005 moved U+1E3F
// to the two-byte code A8 BC and gave its four-byte form to U+E7C7.
constexpr std::uint32_t kMovedPointer = 7457;
constexpr char32_t kMovedCodePoint = 0xE7C7;
constexpr char32_t kTwoByteSinceMove = 0x1E3F;

// Above the BMP the pointers follow the code points without gaps.
constexpr std::uint32_t kSupplementaryPointer = 189000;
// Supplementary code point c has pointer kSupplementaryPointer + (c - kFirstSupplementary), for
// example U+10000 gives 189000.
constexpr char32_t kFirstSupplementary = 0x10000;
constexpr char32_t kLastCodePoint = 0x10FFFF;

// Weights of the first three places: 12600 is 10 * 126 * 10 and 1260 is 126 * 10, while the last
// place weighs 1.
constexpr std::uint32_t kPlaces[] = {12600, 1260, 10};  // values of the first three places

// A run covers pointers up to the next run's pointer; the final run stops at kBmpPointerEnd.
std::uint32_t PointerEnd(const Run* run) {
  return run + 1 == std::end(kBmpRuns) ? kBmpPointerEnd : run[1].pointer;
}

// The pointer of a BMP code point's four-byte form, or -1 for none.
std::int64_t BmpPointer(char32_t codePoint) {
  // Handled before the run search, because no run produces the out-of-order pointer.
  if (codePoint == kMovedCodePoint) return kMovedPointer;
  // Without this check the run arithmetic would give U+1E3F the pointer now taken by U+E7C7: 820 +
  // (0x1E3F - 0x452) = 7457.
  if (codePoint == kTwoByteSinceMove) return -1;
  // Finds the first run that starts above codePoint; the run before it is the only one that could
  // contain the character.
  const Run* run = std::upper_bound(std::begin(kBmpRuns), std::end(kBmpRuns), codePoint,
                                    [](char32_t c, const Run& r) { return c < r.codePoint; });
  // Code points below 0x80 precede every run, so they have no four-byte form.
  if (run == std::begin(kBmpRuns)) return -1;
  --run;
  const std::uint32_t pointer = run->pointer + (codePoint - run->codePoint);
  // Characters that fall in the gap after a run belong to GBK. Example: U+00A4 gives 0 + (0xA4 -
  // 0x80) = 36, which is not below the next run's pointer 36, so the result is -1.
  return pointer < PointerEnd(run) ? static_cast<std::int64_t>(pointer) : -1;
}

char32_t BmpCodePoint(std::uint32_t pointer) {
  // Run arithmetic alone would return U+1E3F for pointer 7457.
  if (pointer == kMovedPointer) return kMovedCodePoint;
  const Run* run = std::upper_bound(std::begin(kBmpRuns), std::end(kBmpRuns), pointer,
                                    [](std::uint32_t p, const Run& r) { return p < r.pointer; });
  // The caller keeps pointers below kBmpPointerEnd, and since the first run starts at 0,
  // upper_bound never returns the first element.
  --run;  // the first run starts at pointer 0
  return run->codePoint + (pointer - run->pointer);
}

}  // namespace

std::string_view TwoByteCodeBeyondGbk(char32_t codePoint) {
  // A lower_bound on code point, valid only while kTwoByteCodes stays sorted by code point.
  const auto code = std::ranges::lower_bound(kTwoByteCodes, codePoint, {}, &TwoByteCode::codePoint);
  if (code == kTwoByteCodes.end() || code->codePoint != codePoint) return {};
  return code->bytes;
}

char32_t CharacterOfTwoByteCodeBeyondGbk(std::string_view code) {
  // Searches with the same string_view ordering that sorted kTwoByteCodesByBytes, so the sort and
  // the search agree.
  const auto found = std::ranges::lower_bound(kTwoByteCodesByBytes, code, {}, &TwoByteCode::bytes);
  // A zero result means no entry matched; an exact byte match is required.
  return found != kTwoByteCodesByBytes.end() && found->bytes == code ? found->codePoint : 0;
}

bool AppendFourByteForm(char32_t codePoint, std::string& out) {
  std::int64_t pointer = -1;
  if (codePoint < kFirstSupplementary)
    pointer = BmpPointer(codePoint);
  else if (codePoint <= kLastCodePoint)
    pointer = kSupplementaryPointer + (codePoint - kFirstSupplementary);
  // Covers BMP characters without a form, and values above U+10FFFF, which leave pointer at -1.
  if (pointer < 0) return false;
  auto rest = static_cast<std::uint32_t>(pointer);
  // Writes the pointer digit by digit from the highest place down. Example: pointer 36 gives 36 /
  // 12600 = 0, then 0 / 1260 = 0, then 36 / 10 = 3, remainder 6, producing the bytes 0x81, 0x30,
  // 0x84, 0x36.
  for (std::size_t place = 0; place < 4; ++place) {
    const std::uint32_t size = place < 3 ? kPlaces[place] : 1;
    // Even places are lead bytes counted from 0x81; odd places are digits counted from 0x30.
    const auto base = static_cast<unsigned char>(place % 2 == 0 ? 0x81 : 0x30);
    out += static_cast<char>(base + rest / size);
    rest %= size;
  }
  return true;
}

char32_t DecodeFourByteForm(std::string_view form) {
  std::uint32_t pointer = 0;
  // Expects at least four bytes in form and takes each byte's range as given.
  for (std::size_t place = 0; place < 4; ++place) {
    const auto base = static_cast<unsigned char>(place % 2 == 0 ? 0x81 : 0x30);
    const std::uint32_t size = place < 3 ? kPlaces[place] : 1;
    pointer += (static_cast<unsigned char>(form[place]) - base) * size;
  }
  // Pointers below kBmpPointerEnd always land in some run, so every one of them yields a BMP
  // character.
  if (pointer < kBmpPointerEnd) return BmpCodePoint(pointer);
  // Pointers between the BMP end and kSupplementaryPointer, and those past U+10FFFF, stand for no
  // character and fall through to U+FFFD.
  if (pointer >= kSupplementaryPointer &&
      pointer - kSupplementaryPointer <= kLastCodePoint - kFirstSupplementary)
    return kFirstSupplementary + (pointer - kSupplementaryPointer);
  return kReplacementCharacter;
}

}  // namespace platform
