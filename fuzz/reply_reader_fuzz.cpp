// ReadReply fed arbitrary bytes through a memory stream, in the chunks the
// input chooses, the server closing after the last one. What the read leaves
// must be what a plain reading of the reply rules gives for the bytes it took:
// it stops at the first received end at which the reply is complete (the line
// that the last CR ends, before any NUL, has a space in its fourth byte or is
// three digits alone), or at the close; the code, the keyword and parameter
// lines, lastErrorText and the result follow from those bytes alone. And a chunking that splits no
// reply where it could already be complete changes no result.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "memory_stream.h"
#include "smtp_session.h"

namespace {

// The session's texts, compiled as the library's are.
constexpr std::string_view kSilence = "接收数据超时!";
constexpr std::string_view kNoReply = "等待SMTP邮件服务器响应失败!";
constexpr std::string_view kRefused = "SMTP邮件服务器返回失败信息!";

struct Outcome {
  bool result = false;
  std::int32_t code = 0;
  std::vector<TextValue> keywords, params;
  TextValue text;
  std::size_t consumed = 0;  // bytes the read took from the connection
  bool operator==(const Outcome&) const = default;
};

// --- the rules, read plainly ---

std::string_view BeforeNul(std::string_view bytes) { return bytes.substr(0, bytes.find('\0')); }

// Start of the line that the last CR ends, if the reply is complete there.
std::optional<std::size_t> CompleteLineStart(std::string_view bytes) {
  const std::string_view text = BeforeNul(bytes);
  const std::size_t cr = text.rfind('\r');
  if (cr == std::string_view::npos) return std::nullopt;
  std::size_t start = cr;
  while (start > 0 && text[start - 1] != '\n') --start;
  if (start + 3 < text.size() && text[start + 3] == ' ') return start;
  const auto digit = [&](std::size_t at) { return text[at] >= '0' && text[at] <= '9'; };
  if (cr == start + 3 && digit(start) && digit(start + 1) && digit(start + 2)) return start;
  return std::nullopt;
}

bool IsLow(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view Strip(std::string_view s, bool front, bool back) {
  while (front && !s.empty() && IsLow(s.front())) s.remove_prefix(1);
  while (back && !s.empty() && IsLow(s.back())) s.remove_suffix(1);
  return s;
}

Outcome Expected(std::string_view taken, bool complete, int expectedCode) {
  Outcome out;
  out.consumed = taken.size();
  out.code = -1;
  const std::string_view text = BeforeNul(taken);
  if (complete) {
    const std::size_t start = *CompleteLineStart(taken);
    // atoi over the three code bytes.
    std::string_view code = text.substr(start, 3);
    while (!code.empty() && (code.front() == ' ' || (code.front() >= '\t' && code.front() <= '\r')))
      code.remove_prefix(1);
    bool negative = false;
    if (!code.empty() && (code.front() == '+' || code.front() == '-')) {
      negative = code.front() == '-';
      code.remove_prefix(1);
    }
    std::int32_t value = 0;
    while (!code.empty() && code.front() >= '0' && code.front() <= '9') {
      value = value * 10 + (code.front() - '0');
      code.remove_prefix(1);
    }
    out.code = negative ? -value : value;
    // Every line a CR ends; lines of four bytes or less add nothing. An LF
    // at the very start ends the line of the reply read before.
    std::size_t lineStart = !text.empty() && text.front() == '\n' ? 1 : 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\r') continue;
      const std::string_view line = text.substr(lineStart, i - lineStart);
      lineStart = i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1;
      if (line.size() <= 4) continue;
      const std::string_view rest = Strip(line.substr(4), true, true);
      if (rest.empty()) continue;
      const std::size_t space = rest.find(' ');
      out.keywords.emplace_back(Strip(rest.substr(0, space), false, true));
      out.params.emplace_back(space == std::string_view::npos ? std::string_view()
                                                               : Strip(rest.substr(space + 1), true, false));
    }
  }
  if (!out.keywords.empty()) {
    out.text = out.keywords.back();
    if (!out.params.back().empty()) out.text += " " + out.params.back();
    out.text = smtp::ReplyWordsAsText(out.text);
  } else if (!taken.empty()) {
    out.text = smtp::ReplyWordsAsText(text);
  } else {
    out.text = kSilence;  // closed with nothing sent: the silence it would become
  }
  out.result = complete && out.code == expectedCode;
  if (!out.result && out.text.empty()) out.text = out.code == -1 ? kNoReply : kRefused;
  return out;
}

// --- the feed ---

// One ReadReply of a fresh session whose server sends bytes cut at cuts.
Outcome Feed(std::string_view bytes, const std::vector<std::size_t>& cuts, int expectedCode) {
  test_support::MemoryPeer peer;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : bytes.size();
    if (to > from) peer.chunks.emplace_back(bytes.substr(from, to - from));
    from = to;
  }
  test_support::StreamRecord record;
  smtp::SmtpSession session;
  session.timeoutMs = 10000;  // the feed never pauses; only a fault would wait
  session.channel.Attach(std::make_unique<test_support::MemoryStream>(std::move(peer), record));
  Outcome out;
  out.result = session.ReadReply(expectedCode);
  out.code = session.lastReplyCode;
  out.keywords = session.replyKeywords;
  out.params = session.replyParams;
  out.text = session.lastErrorText;
  out.consumed = record.taken;
  return out;
}

void CheckFeed(std::string_view bytes, const std::vector<std::size_t>& cuts, int expectedCode,
               const Outcome& got) {
  FUZZ_CHECK(got.consumed <= bytes.size());
  const std::string_view taken = bytes.substr(0, got.consumed);
  const bool complete = CompleteLineStart(taken).has_value();
  // It stops only where the reply is complete, or when nothing more can come.
  FUZZ_CHECK(complete || got.consumed == bytes.size());
  // It stops at the first chunk end where the reply is complete.
  for (const std::size_t cut : cuts) {
    if (cut < got.consumed) FUZZ_CHECK(!CompleteLineStart(bytes.substr(0, cut)).has_value());
  }
  FUZZ_CHECK(got == Expected(taken, complete, expectedCode));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  constexpr int kCodes[] = {0, 220, 250, 334, 354, 221, 235, 554};
  const int expectedCode = kCodes[data[0] % 8];
  const std::string_view bytes = fuzz::AsText(data + 2, size - 2);
  // Up to seven cuts at positions drawn from the second byte.
  std::vector<std::size_t> cuts;
  std::uint32_t state = data[1] * 2654435761u + 1;
  for (int i = 0; i < data[1] % 8 && !bytes.empty(); ++i) {
    state = state * 1103515245u + 12345u;
    cuts.push_back(1 + (state >> 8) % bytes.size());
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  if (!cuts.empty() && cuts.back() == bytes.size()) cuts.pop_back();

  const Outcome whole = Feed(bytes, {}, expectedCode);
  CheckFeed(bytes, {}, expectedCode, whole);
  const Outcome chunked = Feed(bytes, cuts, expectedCode);
  CheckFeed(bytes, cuts, expectedCode, chunked);
  // One receive takes a whole reply of this size: when no cut falls where
  // the reply is already complete, the cuts change nothing.
  bool meaningfulCut = false;
  for (const std::size_t cut : cuts) {
    meaningfulCut |= cut < whole.consumed && CompleteLineStart(bytes.substr(0, cut)).has_value();
  }
  if (bytes.size() <= 1024 && !meaningfulCut) FUZZ_CHECK(chunked == whole);
  return 0;
}
