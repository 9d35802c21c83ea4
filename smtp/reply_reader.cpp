#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clock.h"
#include "header_encoding.h"
#include "plain_text.h"
#include "smtp_session.h"
#include "text_codec.h"
#include "text_rules.h"
#include "utf8_decoder.h"

namespace smtp {

namespace {

constexpr unsigned kPollPauseMs = 250;
constexpr std::size_t kInitialReplyBuffer = 1024;
// Enough of what comes where no reply is owed to tell a 421 from the rest.
constexpr std::size_t kUnownedBytesLooked = 512;
constexpr const char* kUnownedReplyText = "服务器应答错误!";

using platform::AsciiLower;
using platform::IsSpaceOrBelow;

// Keywords are compared without case (RFC 5321, 2.4).
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// A reply's blanks are the bytes of value 32 or less.
std::string_view TrimBlanksAtEnd(std::string_view text) {
  return platform::TrimTrailing(text, IsSpaceOrBelow);
}
std::string_view SkipBlanksAtStart(std::string_view text) {
  return platform::TrimLeading(text, IsSpaceOrBelow);
}

// The bytes of one reply as they come in. The reply's text ends at its first
// NUL: bytes after one are received (and count towards the size limit) but
// never looked at, so such a reply cannot complete. Every byte is scanned
// once, on arrival.
class ReplyBuffer {
 public:
  // Begins with bytes received earlier.
  explicit ReplyBuffer(std::string_view received) {
    if (received.empty()) return;
    bytes_.resize(std::max(bytes_.size(), received.size()));
    std::copy(received.begin(), received.end(), bytes_.begin());
    Commit(received.size());
  }

  // Free room for the next receive; grows geometrically, never beyond one
  // byte more than a reply may have.
  std::pair<char*, std::size_t> Room() {
    if (received_ == bytes_.size()) {
      bytes_.resize(std::min(bytes_.size() * 2, kMaxReplyBytes + 1));
    }
    return {bytes_.data() + received_, bytes_.size() - received_};
  }

  void Commit(std::size_t count) {
    const std::size_t end = received_ + count;
    for (std::size_t i = received_; i < end && !endsAtNul_; ++i) {
      const char byte = bytes_[i];
      if (byte == '\0') {
        endsAtNul_ = true;
        break;
      }
      if (byte == '\n') {
        if (i == firstReplyEnd_ && bytes_[i - 1] == '\r') ++firstReplyEnd_;  // its LF
        lineStart_ = i + 1;
      }
      if (byte == '\r') {
        lastLineStart_ = lineStart_;
        lastCr_ = i;
        if (firstReplyEnd_ == kNoLine && EndsReply(lineStart_, i)) {
          firstReplyStart_ = lineStart_;
          firstReplyEnd_ = i + 1;
        }
      }
      text_ = i + 1;
    }
    received_ = end;
  }

  bool TooLong() const { return received_ > kMaxReplyBytes; }

  // With kFirst, complete once the first reply has ended.
  bool Complete(ReplyScope scope) const {
    return scope == ReplyScope::kFirst ? firstReplyEnd_ != kNoLine : Complete();
  }

  // Complete once the line that the last CR ends has a space in its fourth
  // byte, or is a code alone (a last line may end right after its code);
  // without any CR a reply is never complete. The lines before the last have
  // a hyphen there (RFC 5321, 4.2.1).
  bool Complete() const {
    if (lastLineStart_ == kNoLine) return false;
    if (lastLineStart_ + 3 < text_ && bytes_[lastLineStart_ + 3] == ' ') return true;
    return lastCr_ == lastLineStart_ + 3 && IsCode(lastLineStart_);
  }

  // Bytes received after the line that ended the first reply (and its LF):
  // a server that sent a reply and more at once.
  std::size_t BytesAfterFirstReply() const {
    return firstReplyEnd_ == kNoLine ? 0 : received_ - std::min(received_, firstReplyEnd_);
  }
  // Whether that line's CR is the last byte received: its LF may follow.
  bool FirstReplyAwaitsLf() const {
    return firstReplyEnd_ == received_ && received_ > 0 && bytes_[received_ - 1] == '\r';
  }
  // The first three bytes of that line, or nothing before it has come.
  std::string_view FirstReplyCode() const {
    return firstReplyEnd_ == kNoLine ? std::string_view() : std::string_view(bytes_.data() + firstReplyStart_, 3);
  }

  // Ends the reply with the first one and hands back the bytes after it.
  std::string TakeBytesAfterFirstReply() {
    std::string rest(bytes_.data() + firstReplyEnd_, received_ - firstReplyEnd_);
    received_ = text_ = firstReplyEnd_;
    lastLineStart_ = firstReplyStart_;
    return rest;
  }

  // The first three bytes of the last line: the reply code.
  std::string_view CodeBytes() const { return {bytes_.data() + lastLineStart_, 3}; }
  std::string_view Text() const { return {bytes_.data(), text_}; }
  bool Empty() const { return received_ == 0; }

 private:
  bool IsCode(std::size_t at) const {
    using platform::IsAsciiDigit;
    return IsAsciiDigit(bytes_[at]) && IsAsciiDigit(bytes_[at + 1]) && IsAsciiDigit(bytes_[at + 2]);
  }
  // Whether the line from start to the CR at cr is the last line of a reply
  // (RFC 5321, 4.2.1: a space after the code, or the code alone).
  bool EndsReply(std::size_t start, std::size_t cr) const {
    return (start + 3 < cr && bytes_[start + 3] == ' ') || (start + 3 == cr && IsCode(start));
  }

  std::vector<char> bytes_ = std::vector<char>(kInitialReplyBuffer);
  std::size_t received_ = 0;
  std::size_t text_ = 0;  // bytes before the first NUL
  bool endsAtNul_ = false;
  std::size_t lineStart_ = 0;  // just after the last LF of the text
  static constexpr std::size_t kNoLine = static_cast<std::size_t>(-1);
  std::size_t lastLineStart_ = kNoLine;  // start of the line the last CR ends
  std::size_t lastCr_ = kNoLine;
  std::size_t firstReplyStart_ = 0;      // start of the line ending the first reply
  std::size_t firstReplyEnd_ = kNoLine;  // just after its CR (and LF)
};

enum class ReadEnd { kComplete, kTimeUp, kClosed, kNetworkError, kTooLong };

// Receives until the reply is complete, the read has taken longer than
// totalMs, the server has closed the connection, or the network fails. Waits
// for data at most kPollPauseMs at a time and never beyond the bound.
ReadEnd CollectReply(SocketChannel& channel, std::uint32_t totalMs, ReplyScope scope,
                     ReplyBuffer& reply) {
  const std::uint32_t start = platform::TickCount();
  for (;;) {
    if (reply.Complete(scope)) return ReadEnd::kComplete;
    const std::uint32_t spent = platform::TickCount() - start;
    if (spent > totalMs) return ReadEnd::kTimeUp;
    bool readable = false;
    if (!channel.PollReadable(readable)) return ReadEnd::kNetworkError;
    if (!readable) {
      // One past the time left, so that a silent wait ends beyond its bound.
      const auto wait = std::min<std::uint64_t>(kPollPauseMs, std::uint64_t{totalMs} - spent + 1);
      if (!channel.WaitReadable(static_cast<unsigned>(wait), readable)) return ReadEnd::kNetworkError;
      continue;
    }
    const auto [room, size] = reply.Room();
    const long count = channel.ReceiveBytes(room, size);
    if (count < 0) return ReadEnd::kNetworkError;
    if (count == 0) return ReadEnd::kClosed;
    reply.Commit(static_cast<std::size_t>(count));
    if (reply.TooLong()) return ReadEnd::kTooLong;
  }
}

// Each line that a CR ends, past its code and separator, gives a keyword and
// its parameters, as EHLO's lines do (RFC 5321, 4.1.1.1); lines of four bytes
// or less and blank lines give nothing.
void SplitLines(std::string_view text, std::vector<TextValue>& keywords,
                std::vector<TextValue>& params) {
  for (;;) {
    // The LF after the CR that ended the line before; one may also begin the
    // text, when the reply read before this one ended at its CR.
    if (text.starts_with('\n')) text.remove_prefix(1);
    const std::size_t cr = text.find('\r');
    if (cr == std::string_view::npos) return;
    const std::string_view line = text.substr(0, cr);
    text.remove_prefix(cr + 1);
    if (line.size() <= 4) continue;
    const std::string_view rest = SkipBlanksAtStart(TrimBlanksAtEnd(line.substr(4)));
    if (rest.empty()) continue;
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) {
      keywords.emplace_back(rest);
      params.emplace_back();
    } else {
      keywords.emplace_back(TrimBlanksAtEnd(rest.substr(0, space)));
      params.emplace_back(SkipBlanksAtStart(rest.substr(space + 1)));
    }
  }
}

}  // namespace

bool SmtpSession::ReadReply(int expectedCode, ReplyWait wait, ReplyScope scope) {
  // A command's reply may be slow (RFC 5321, 4.5.3.2); the clean-up keeps
  // the session's short limit, so that failing and closing are never held up.
  const std::uint32_t totalMs = wait == ReplyWait::kCleanUp    ? timeoutMs
                                : wait == ReplyWait::kEndOfData ? bounds.endOfDataMs
                                                                : bounds.replyMs;
  return ReadReplyWithin(expectedCode, totalMs, scope);
}

bool SmtpSession::ReadReplyWithin(int expectedCode, std::uint32_t totalMs, ReplyScope scope) {
  lastReplyCode = -1;
  replyKeywords.clear();
  replyParams.clear();
  lastErrorText.clear();

  ReplyBuffer reply(std::exchange(unreadReplies_, {}));
  const ReadEnd end = CollectReply(channel, totalMs, scope, reply);
  connectionLost_ = end == ReadEnd::kClosed || end == ReadEnd::kNetworkError;
  // A code's three bytes are read as atoi reads them.
  firstReplyCode_ = platform::AtoiValue(reply.FirstReplyCode());
  bytesAfterReply_ = reply.BytesAfterFirstReply();
  firstReplyAwaitsLf_ = reply.FirstReplyAwaitsLf();
  if (scope == ReplyScope::kFirst && end == ReadEnd::kComplete) {
    unreadReplies_ = reply.TakeBytesAfterFirstReply();
  }
  switch (end) {
    case ReadEnd::kComplete:
      lastReplyCode = platform::AtoiValue(reply.CodeBytes());
      SplitLines(reply.Text(), replyKeywords, replyParams);
      break;
    case ReadEnd::kTimeUp:
    case ReadEnd::kClosed:  // no more can come: reported as the time-out it would become
      lastErrorText = "接收数据超时!";
      break;
    case ReadEnd::kNetworkError:
    case ReadEnd::kTooLong:
      lastErrorText = "网络出错!";
      break;
  }

  // The words of the last line, else the bytes as received; an overlong
  // reply keeps its short failure text.
  if (!replyKeywords.empty()) {
    TextValue words = replyKeywords.back();
    if (!replyParams.back().empty()) words.append(" ").append(replyParams.back());
    lastErrorText = ReplyWordsAsText(words);
  } else if (!reply.Empty() && end != ReadEnd::kTooLong) {
    lastErrorText = ReplyWordsAsText(reply.Text());
  }

  if (end == ReadEnd::kComplete && lastReplyCode == expectedCode) return true;
  if (lastErrorText.empty()) {
    lastErrorText = lastReplyCode == -1 ? "等待SMTP邮件服务器响应失败!" : "SMTP邮件服务器返回失败信息!";
  }
  return false;
}

bool SmtpSession::RepliesAccountedFor() {
  // What has come after the last reply owed, taken without waiting; a close
  // or a failure is left for the next read to meet.
  std::string unowed = std::exchange(unreadReplies_, {});
  bool readable = true;
  while (unowed.size() < kUnownedBytesLooked && channel.PollReadable(readable) && readable) {
    char bytes[kUnownedBytesLooked];
    const long count = channel.ReceiveBytes(bytes, sizeof bytes);
    if (count <= 0) break;
    unowed.append(bytes, static_cast<std::size_t>(count));
  }
  // The LF of the last reply's final CR may come on its own.
  if (firstReplyAwaitsLf_ && unowed.starts_with('\n')) unowed.erase(0, 1);
  if (unowed.empty()) return true;
  // A server may say 421 at any moment before it closes (RFC 5321, 3.8):
  // the next read takes it as the reply to its command.
  if (unowed.starts_with("421")) {
    unreadReplies_ = std::move(unowed);
    return true;
  }
  lastErrorText = kUnownedReplyText;
  EndSession();
  return false;
}

std::optional<TextValue> SmtpSession::FindReplyKeyword(std::string_view keyword) const {
  for (std::size_t i = 0; i < replyKeywords.size(); ++i) {
    if (EqualsIgnoringAsciiCase(replyKeywords[i], keyword)) return replyParams[i];
  }
  return std::nullopt;
}

TextValue ReplyWordsAsText(std::string_view words) {
  // Servers that answer in Chinese write UTF-8 or GBK; GBK's Chinese is
  // hardly ever well-formed UTF-8, so a text that is, with bytes beyond
  // ASCII, is taken for UTF-8.
  if (IsAsciiText(words) || !platform::IsWellFormedUtf8(words)) return PlainShortText(words);
  return PlainShortText(platform::Utf8ToGbk(words));
}

bool HasWord(std::string_view list, std::string_view word) {
  for (list = SkipBlanksAtStart(list); !list.empty(); list = SkipBlanksAtStart(list)) {
    const auto end = std::find_if(list.begin(), list.end(), IsSpaceOrBelow);
    const std::size_t length = static_cast<std::size_t>(end - list.begin());
    if (EqualsIgnoringAsciiCase(list.substr(0, length), word)) return true;
    list.remove_prefix(length);
  }
  return false;
}

}  // namespace smtp
