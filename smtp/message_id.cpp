/*
 * Builds Message-ID values: 32 lowercase hex digits from 16 random bytes or, when the random
 * source fails, from the time, tick count and a process-wide counter, then "@" and the sender's
 * domain if it is a dot-atom, else "localhost".
 */
#include "message_id.h"

#include <atomic>
#include <cstdint>
#include <ctime>

#include "clock.h"
#include "random_bytes.h"

namespace smtp {
namespace {

// atext of RFC 5322, 3.2.3.
bool IsAtomCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// dot-atom-text: atoms joined by single dots.
bool IsDotAtom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.' ||
      text.find("..") != std::string_view::npos)
    return false;
  for (const char c : text) {
    if (c != '.' && !IsAtomCharacter(c)) return false;
  }
  return true;
}

// Writes the low digits×4 bits of value, top nibble first and zero-padded: 0x0A with 2 digits
// gives "0a".
void AppendHex(std::uint64_t value, int digits, TextValue& out) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += "0123456789abcdef"[(value >> shift) & 0xF];
}

}  // namespace

TextValue NewMessageId(std::string_view senderAddress) {
  TextValue id = "<";
  unsigned char random[16];
  if (platform::FillRandomBytes(random, sizeof random)) {
    for (const unsigned char byte : random) AppendHex(byte, 2, id);
  } else {
    // Without the random source, the moment and a count keep the IDs of this
    // program apart.
    static std::atomic<std::uint32_t> count{0};
    AppendHex(static_cast<std::uint64_t>(std::time(nullptr)), 16, id);
    AppendHex(platform::TickCount(), 8, id);
    // The atomic counter gives each call its own value, even when the time and ticks repeat.
    AppendHex(++count, 8, id);
  }
  // With no "@", the domain is empty, which IsDotAtom rejects, so "localhost" is used.
  const std::size_t at = senderAddress.rfind('@');
  const std::string_view domain =
      at == std::string_view::npos ? std::string_view() : senderAddress.substr(at + 1);
  id += '@';
  id += IsDotAtom(domain) ? domain : "localhost";
  id += '>';
  return id;
}

}  // namespace smtp
