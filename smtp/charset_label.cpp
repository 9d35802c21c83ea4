#include "charset_label.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MAILSENDER_LABEL_AVX2 1
#endif

#include "text_rules.h"

namespace smtp {
namespace {

// Whether the double-byte character lead, trail is one of GB2312's, as its
// EUC form: rows 1 to 9 (symbols, kana, Greek, Cyrillic, pinyin, box
// drawing) with their gaps, and rows 16 to 87 (the hanzi), whose last row
// ends early. A1A4 and A1AA are left out: GB2312 decoders read them as
// U+30FB and U+2015, where GBK and GB18030 mean the "·" and "—" typed.
constexpr bool IsGb2312Character(unsigned char lead, unsigned char trail) {
  const auto in = [trail](unsigned first, unsigned last) {
    return trail >= first && trail <= last;
  };
  if (!in(0xA1, 0xFE)) return false;
  switch (lead) {
    case 0xA1: return trail != 0xA4 && trail != 0xAA;
    case 0xA3: return true;
    case 0xA2: return in(0xB1, 0xE2) || in(0xE5, 0xEE) || in(0xF1, 0xFC);
    case 0xA4: return in(0xA1, 0xF3);
    case 0xA5: return in(0xA1, 0xF6);
    case 0xA6: return in(0xA1, 0xB8) || in(0xC1, 0xD8);
    case 0xA7: return in(0xA1, 0xC1) || in(0xD1, 0xF1);
    case 0xA8: return in(0xA1, 0xBA) || in(0xC5, 0xE9);
    case 0xA9: return in(0xA4, 0xEF);
    case 0xD7: return in(0xA1, 0xF9);
    default: return lead >= 0xB0 && lead <= 0xF7;
  }
}

// IsGb2312Character as one bit per code of the 94 x 94 grid from A1A1.
constexpr std::size_t kGridSide = 94;
using Gb2312Grid = std::array<std::uint64_t, (kGridSide * kGridSide + 63) / 64>;
constexpr Gb2312Grid MakeGb2312Grid() {
  Gb2312Grid grid{};
  for (std::size_t lead = 0; lead < kGridSide; ++lead) {
    for (std::size_t trail = 0; trail < kGridSide; ++trail) {
      if (!IsGb2312Character(static_cast<unsigned char>(0xA1 + lead),
                             static_cast<unsigned char>(0xA1 + trail)))
        continue;
      const std::size_t bit = lead * kGridSide + trail;
      grid[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
  }
  return grid;
}
constexpr Gb2312Grid kGb2312Grid = MakeGb2312Grid();

bool IsGb2312Pair(unsigned char lead, unsigned char trail) {
  const unsigned row = lead - 0xA1u;
  const unsigned column = trail - 0xA1u;  // both wrap to large values below A1
  if (row >= kGridSide || column >= kGridSide) return false;
  const std::size_t bit = row * kGridSide + column;
  return (kGb2312Grid[bit / 64] >> (bit % 64)) & 1;
}

// Sixteen bytes at a time, with the compilers' portable vector types (SSE2
// on x86-64): each lane of a block is one byte, each bit of a lane mask the
// lane of its place.
// Bytes are compared as signed values, as SSE2 compares them: 80–FF are
// -128 to -1.
using ByteLanes = signed char __attribute__((vector_size(16)));
using WordLanes = std::uint64_t __attribute__((vector_size(16)));
constexpr std::size_t kBlockSize = sizeof(ByteLanes);
constexpr std::uint32_t kEvenLanes = 0x5555;
constexpr std::uint32_t kLastLane = 0x8000;
static_assert(std::endian::native == std::endian::little, "lane k is byte k of each word");

ByteLanes LoadBlock(const char* bytes) {
  ByteLanes block;
  std::memcpy(&block, bytes, sizeof block);
  return block;
}

// The lanes whose top bit is set (those where a comparison holds, or the
// bytes beyond ASCII), as bits: SSE2's byte mask, or each
// word's top bits gathered into its top byte by one multiplication.
template <typename Comparison>
std::uint32_t LaneMask(Comparison result) {
#if defined(__SSE2__)
  return static_cast<std::uint32_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(result)));
#else
  constexpr std::uint64_t kGather = 0x0002040810204081;
  const auto words = reinterpret_cast<WordLanes>(result) & std::uint64_t{0x8080808080808080};
  return static_cast<std::uint32_t>((words[0] * kGather) >> 56 |
                                    ((words[1] * kGather) >> 56) << 8);
#endif
}

// How many bytes from the start of a block, itself at a character's start,
// are ASCII characters and GB2312 characters of the rows that hold most text:
// punctuation (A1, A3) and the hanzi (B0–F7); 0 when the block holds any
// other character. A character that the block's end cuts in two is left to
// the next block.
std::size_t PlainBlockLength(ByteLanes block) {
  const std::uint32_t high = LaneMask(block);
  if (high == 0) return kBlockSize;
  const auto byte = [](unsigned value) { return static_cast<signed char>(value); };
  // Every byte beyond ASCII is A1–FE.
  if (LaneMask((block < byte(0xA1)) | (block == byte(0xFF))) != 0) return 0;
  // In a run of such bytes the first, third, ... begin characters: adding a
  // run's first bit to it clears the run when it starts in an even lane.
  const std::uint32_t evenRuns = high & ~(high + (high & ~(high << 1) & kEvenLanes));
  const std::uint32_t leads = (evenRuns & kEvenLanes) | (high & ~evenRuns & ~kEvenLanes);
  // A lead followed by an ASCII byte begins no GB2312 character.
  if ((leads & ~(high >> 1) & ~kLastLane) != 0) return 0;
  const std::uint32_t rowA1 = leads & LaneMask(block == byte(0xA1));
  const std::uint32_t rowD7 = leads & LaneMask(block == byte(0xD7));
  const std::uint32_t plainRows =
      LaneMask((block == byte(0xA1)) | (block == byte(0xA3)) |
               ((block >= byte(0xB0)) & (block <= byte(0xF7))));
  if ((leads & ~plainRows) != 0) return 0;
  // The row gaps, by the trail after the lead: A1A4 and A1AA, and D7FA–D7FE
  // past the end of the last row (trails are A1–FE by now).
  if ((rowA1 << 1 & LaneMask((block == byte(0xA4)) | (block == byte(0xAA)))) != 0) return 0;
  if ((rowD7 << 1 & LaneMask(block >= byte(0xFA))) != 0) return 0;
  return kBlockSize - ((leads & kLastLane) != 0);
}

#ifdef MAILSENDER_LABEL_AVX2
// Where the run of 32-byte blocks from i (at a character's start) ends whose
// characters are all ASCII or GB2312's characters of the rows that hold most
// text (A1, A3 and the hanzi, as PlainBlockLength passes them), read as
// pairs: each pair of bytes from i is two ASCII characters or one
// double-byte character. After an ASCII byte and a lead the pairs go on from
// the lead; any other pair that is not one of those ends the run there, as
// does the text's end.
__attribute__((target("avx2"))) std::size_t PairedBlocksEnd(std::string_view text, std::size_t i) {
  // Each byte gets flag bits from two lookups, one by each half (the flag is
  // set where both halves have it):
  //   0x01 A1, as a lead        0x02 A4 or AA, as a trail after A1
  //   0x04 D7, as a lead        0x08 FA-FE, as a trail after D7
  //   0x10 A0, A2, A4-AF and 0x20 F8-FF: as a lead, of none of those rows
  //   0x40 FF: neither lead nor trail
  // Shifting each pair's flags by 9 bits puts a lead's 0x01 and 0x04 on its
  // trail's 0x02 and 0x08 (what else lands there comes from leads flagged
  // already). 80-A0, neither lead nor trail, are caught by one comparison,
  // a pair of one ASCII byte and one beyond by the top bits of both.
  const __m256i byHigh = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x13, 0, 0, 0x04, 0, 0x68,
                                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x13, 0, 0, 0x04, 0, 0x68);
  const __m256i byLow = _mm256_setr_epi8(0x10, 0x01, 0x10, 0, 0x12, 0x10, 0x10, 0x14, 0x30, 0x30,
                                         0x3A, 0x38, 0x38, 0x38, 0x38, 0x70, 0x10, 0x01, 0x10, 0,
                                         0x12, 0x10, 0x10, 0x14, 0x30, 0x30, 0x3A, 0x38, 0x38,
                                         0x38, 0x38, 0x70);
  // The flags that count in each pair's lead (its low byte) and its trail.
  const __m256i ownFlags = _mm256_set1_epi16(0x4070);
  const __m256i trailTop = _mm256_set1_epi16(static_cast<short>(0x8000));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i firstLead = _mm256_set1_epi8(static_cast<char>(0xA1));
  while (i + 32 <= text.size()) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + i));
    const __m256i flags = _mm256_and_si256(
        _mm256_shuffle_epi8(byHigh, _mm256_and_si256(_mm256_srli_epi16(block, 4), nibble)),
        _mm256_shuffle_epi8(byLow, _mm256_and_si256(block, nibble)));
    const __m256i bad = _mm256_or_si256(
        _mm256_or_si256(
            _mm256_and_si256(flags, _mm256_or_si256(ownFlags, _mm256_slli_epi16(flags, 9))),
            _mm256_cmpgt_epi8(firstLead, block)),
        _mm256_and_si256(_mm256_xor_si256(block, _mm256_slli_epi16(block, 8)), trailTop));
    if (_mm256_testz_si256(bad, bad)) {
      i += 32;
      continue;
    }
    // The pairs before the first bad one pass.
    const auto good = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(bad, _mm256_setzero_si256())));
    i += std::countr_zero(~good) & ~1;
    // An ASCII byte and a lead: the next character starts at the lead.
    if (!platform::IsAsciiByte(static_cast<unsigned char>(text[i])) ||
        platform::IsAsciiByte(static_cast<unsigned char>(text[i + 1])))
      return i;
    ++i;
  }
  return i;
}
#endif

}  // namespace

bool IsAsciiText(std::string_view text) { return platform::AsciiPrefixLength(text) == text.size(); }

// ASCII up to the first byte beyond it, then only gb2312 or gb18030 is left:
// blocks of plain characters are passed whole; a block that holds another
// is read a character at a time.
const char* CharsetLabel(std::string_view text) {
#ifdef MAILSENDER_LABEL_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
#endif
  std::size_t i = platform::AsciiPrefixLength(text);
  if (i == text.size()) return "us-ascii";
  while (i < text.size()) {
#ifdef MAILSENDER_LABEL_AVX2
    if (avx2) i = PairedBlocksEnd(text, i);
#endif
    if (text.size() - i >= kBlockSize) {
      const ByteLanes block = LoadBlock(text.data() + i);
      if (const std::size_t plain = PlainBlockLength(block); plain != 0) {
        i += plain;
        continue;
      }
    }
    for (const std::size_t blockEnd = i + kBlockSize; i < blockEnd && i < text.size();) {
      const auto lead = static_cast<unsigned char>(text[i]);
      if (platform::IsAsciiByte(lead)) {
        ++i;
        continue;
      }
      if (platform::CharacterLength(text, i) != 2 ||
          !IsGb2312Pair(lead, static_cast<unsigned char>(text[i + 1])))
        return "gb18030";
      i += 2;
    }
  }
  return "gb2312";
}

}  // namespace smtp
