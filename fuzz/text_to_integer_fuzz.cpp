// TextToInteger against strtol: the text ends at its first NUL, its
// full-width GBK forms are folded by the design's table, and strtol reads
// the folded text; where strtol's value is in range, TextToInteger gives it
// modulo 2^32 as a two's-complement number.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "commands.h"
#include "fuzz_check.h"

namespace {

// The design's table of the pairs that fold: first byte, a range of second
// bytes, and the ASCII byte of the first of them; where shift is set, the
// following second bytes give the following ASCII bytes.
struct FoldRow {
  unsigned char first, secondFrom, secondTo;
  char ascii;
  bool shift;
};
constexpr FoldRow kFoldTable[] = {
    {0xA1, 0xA1, 0xA1, ' ', false},  // ideographic space
    {0xA1, 0xAB, 0xAB, '~', false},  // full-width tilde
    {0xA1, 0xEE, 0xEF, '*', false},  // white star, black star
    {0xA3, 0xA1, 0xFE, '!', true},   // the full-width forms of "!" to "~"
};

std::string Fold(std::string_view text) {
  std::string folded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto first = static_cast<unsigned char>(text[i]);
    if (first < 0x80) {
      folded += text[i];
      continue;
    }
    if (i + 1 == text.size()) break;  // a lone first byte at the end is dropped
    const auto second = static_cast<unsigned char>(text[++i]);
    const FoldRow* row = nullptr;
    for (const FoldRow& candidate : kFoldTable) {
      if (candidate.first == first && second >= candidate.secondFrom && second <= candidate.secondTo) row = &candidate;
    }
    if (row == nullptr) {
      folded += text.substr(i - 1, 2);
    } else {
      folded += static_cast<char>(row->ascii + (row->shift ? second - row->secondFrom : 0));
    }
  }
  return folded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  const std::int32_t got = app::TextToInteger(text);

  const std::string folded = Fold(text.substr(0, text.find('\0')));
  errno = 0;
  const long parsed = std::strtol(folded.c_str(), nullptr, 10);
  // Converting to the unsigned type reduces modulo 2^32; to the signed one
  // reads the two's complement (C++20).
  if (errno == 0) FUZZ_CHECK(got == static_cast<std::int32_t>(static_cast<std::uint32_t>(parsed)));
  return 0;
}
