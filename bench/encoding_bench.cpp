// The transport's CPU work, measured with Google Benchmark: base64 of a large
// body, encoded header words, the header block, a long address list, and the
// reading of a long multi-line reply from a loopback server.
//
// Usage: bench_encoding RANDOM_FILE [benchmark flags]
// RANDOM_FILE holds the bytes Base64Encode is measured on (the run script
// hands the same file to coreutils base64).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "address_list.h"
#include "base64.h"
#include "header_encoding.h"
#include "loopback_ports.h"
#include "mail_message.h"
#include "smtp_session.h"

namespace {

// Filled once by main before any benchmark runs, and read by BM_Base64Encode on every iteration.
std::string randomBytes;

// GBK text of exactly length bytes, made only of double-byte characters so
// that no cut divides one.
std::string ChineseText(std::size_t length) {
  const std::string sentence =
      "邮件发送器把标题和正文编码成七位文本，再经由简单邮件传输协议送到服务器。";
  std::string text;
  while (text.size() < length) text += sentence;
  // Clearing the low bit cuts at an even offset, so a cut never splits a character: 1024 stays
  // 1024, and 61 becomes 60.
  text.resize(length & ~std::size_t{1});
  return text;
}

void BM_Base64Encode(benchmark::State& state) {
  for (auto _ : state) {
    // As a send encodes a body: piece by piece into one buffer.
    smtp::BodyEncoder encoder(randomBytes);
    for (std::string_view piece = encoder.Next(); !piece.empty(); piece = encoder.Next())
      benchmark::DoNotOptimize(piece.data());
  }
  // Throughput counts the raw input bytes, not the larger base64 output.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * randomBytes.size()));
}

void BM_EncodeHeaderText(benchmark::State& state) {
  const std::string text = ChineseText(1024);
  for (auto _ : state) {
    TextValue encoded = smtp::EncodeHeaderText(text);
    benchmark::DoNotOptimize(encoded.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_BuildHeaderBlock(benchmark::State& state) {
  smtp::MailMessage message;
  // The message is filled once, outside the loop, so only BuildHeaderBlock is timed.
  smtp::ParseMailbox("发信人 <sender@example.com>", message.from);
  message.replyTo = message.from;
  message.subject = ChineseText(60);
  smtp::ParseAddressList("张三 <zhang@example.com>, li@example.com; 王五 <wang@example.org>",
                         message.to);
  smtp::ParseAddressList("copy@example.com, 赵六 <zhao@example.net>", message.cc);
  for (auto _ : state) {
    TextValue block = message.BuildHeaderBlock();
    benchmark::DoNotOptimize(block.data());
  }
}

void BM_ParseAddressList(benchmark::State& state) {
  constexpr int kAddresses = 10000;
  std::string list;
  for (int i = 0; i < kAddresses; ++i) {
    char piece[96];
    if (i % 2 == 0)
      std::snprintf(piece, sizeof piece, "用户%05d <user%05d@example.com>, ", i, i);
    else
      std::snprintf(piece, sizeof piece, "user%05d@example.org; ", i);
    list += piece;
  }
  for (auto _ : state) {
    // A fresh list each iteration lets the size check expect exactly kAddresses. The check also
    // requires that the empty piece after the trailing separator adds nothing.
    smtp::RecipientList recipients;
    if (!smtp::ParseAddressList(list, recipients) || recipients.size() != kAddresses) {
      state.SkipWithError("ParseAddressList refused the list");
      break;
    }
    benchmark::DoNotOptimize(recipients.data());
  }
  state.SetItemsProcessed(state.iterations() * kAddresses);
}

// A loopback server that answers every line it receives with one reply.
class ReplyServer {
 public:
  explicit ReplyServer(std::string reply) : reply_(std::move(reply)) {
    // The thread starts only when the listener has a port; otherwise the destructor finds nothing
    // to join.
    if (listener_.Port() != 0) thread_ = std::thread([this] { Serve(); });
  }
  ~ReplyServer() {
    // Serve returns once the client closes and recv gives 0, so BM_ReadReply must close its socket
    // before this destructor runs.
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return listener_.Port(); }

 private:
  void Serve() {
    const platform::SocketHandle accepted = listener_.Accept();
    if (accepted == platform::kInvalidSocket) return;
    const int client = static_cast<int>(accepted);
    char buffer[256];
    long received;
    while ((received = recv(client, buffer, sizeof buffer, 0)) > 0) {
      // A line split across reads gets one reply, sent when its final newline arrives. The client
      // waits for each reply before sending again.
      if (buffer[received - 1] != '\n') continue;
      // send may write only part of the buffer, so the loop resumes at the offset reached. It
      // stops on any error.
      for (std::size_t sent = 0; sent < reply_.size();) {
        const long n = send(client, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    }
    close(client);
  }

  std::string reply_;
  // Declared before thread_, so the listener exists before the constructor body starts the thread.
  test_support::LoopbackListener listener_{1};
  std::thread thread_;
};

void BM_ReadReply(benchmark::State& state) {
  std::string reply;
  const std::string line = "250-" + std::string(70, 'x') + "\r\n";
  while (reply.size() + line.size() < 512 * 1024 - 8) reply += line;
  reply += "250 OK\r\n";
  ReplyServer server(reply);
  smtp::SmtpSession session;
  if (server.port() == 0 || !session.channel.OpenSocket() ||
      !session.channel.ConnectSocket("127.0.0.1", server.port())) {
    state.SkipWithError("no loopback connection");
    return;
  }
  for (auto _ : state) {
    // Each iteration sends one NOOP and reads the whole multi-line reply, expecting code 250.
    if (!session.channel.SendBytes("NOOP\r\n") || !session.ReadReply(250)) {
      state.SkipWithError("the reply was not read");
      break;
    }
  }
  // Closing ends the server's recv loop, which lets the server's join return.
  session.channel.CloseSocket();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}

}  // namespace

BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeHeaderText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildHeaderBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseAddressList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadReply)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Initialize strips the benchmark flags from argv, so argc is 2 only when the file name alone
  // remains.
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s RANDOM_FILE [benchmark flags]\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary | std::ios::ate);
  // The file was opened at its end, so tellg gives its size. A failed open gives -1, which is
  // clamped to 0 and reported as no bytes.
  randomBytes.resize(static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0)));
  file.seekg(0);
  if (randomBytes.empty() ||
      !file.read(randomBytes.data(), static_cast<std::streamsize>(randomBytes.size()))) {
    std::fprintf(stderr, "%s: no bytes to encode\n", argv[1]);
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
