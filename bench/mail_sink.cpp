// An SMTP sink for timing sends: it answers every command at once and
// throws the message data away, so the time of a send is the client's and the
// network's. Given a certificate and key it speaks TLS from the first byte
// (RFC 8314), else plain SMTP. EHLO is answered with PIPELINING and no AUTH,
// so a client given an account writes its envelope ahead without logging in;
// with --chunking, CHUNKING too, and BDAT chunks are taken by their size
// (RFC 3030). One connection at a time; it prints its port (picked by the
// system, on 127.0.0.1) on the first line and serves until it is killed.
//
//   bench_sink [--chunking] [CERTIFICATE_PEM KEY_PEM]
#include <openssl/err.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "loopback_ports.h"

namespace {

// The end of the message data (RFC 5321, 4.1.1.4).
constexpr std::string_view kEndOfData = "\r\n.\r\n";

// One client's connection: TLS when ssl is set, else the plain socket.
struct Connection {
  int socket;
  SSL* ssl;

  long Read(char* buffer, std::size_t size) {
    if (ssl == nullptr) return read(socket, buffer, size);
    return SSL_read(ssl, buffer, static_cast<int>(size));
  }

  bool Write(std::string_view text) {
    if (ssl != nullptr)
      return SSL_write(ssl, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
    return send(socket, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<long>(text.size());
  }
};

bool StartsWith(std::string_view line, std::string_view word) {
  if (line.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if ((line[i] & ~0x20) != word[i]) return false;
  }
  return true;
}

// Serves one client: commands line by line, the data scanned for its end
// without being kept (only the last few bytes stay, in case the end is split
// between two reads).
void Serve(Connection client, bool chunking) {
  if (client.ssl != nullptr && SSL_accept(client.ssl) != 1) return;
  if (!client.Write("220 bench.local ESMTP\r\n")) return;
  std::vector<char> buffer(256 * 1024);
  std::string pending;
  bool inData = false;
  // While a BDAT chunk is being read, how many of its bytes are still to come.
  bool inChunk = false;
  std::size_t chunkLeft = 0;
  for (;;) {
    const long count = client.Read(buffer.data(), buffer.size());
    if (count <= 0) return;
    pending.append(buffer.data(), static_cast<std::size_t>(count));
    for (;;) {
      if (inChunk) {
        const std::size_t taken = std::min(chunkLeft, pending.size());
        pending.erase(0, taken);
        chunkLeft -= taken;
        if (chunkLeft > 0) break;
        inChunk = false;
        if (!client.Write("250 2.0.0 Ok\r\n")) return;
        continue;
      }
      if (inData) {
        const std::size_t end = pending.find(kEndOfData);
        if (end == std::string::npos) {
          pending.erase(0, pending.size() - std::min(pending.size(), kEndOfData.size() - 1));
          break;
        }
        pending.erase(0, end + kEndOfData.size());
        inData = false;
        if (!client.Write("250 2.0.0 Ok\r\n")) return;
        continue;
      }
      const std::size_t newline = pending.find("\r\n");
      if (newline == std::string::npos) break;
      const std::string_view line(pending.data(), newline);
      bool replied;
      if (StartsWith(line, "DATA")) {
        replied = client.Write("354 End data with <CR><LF>.<CR><LF>\r\n");
        inData = true;
      } else if (chunking && StartsWith(line, "BDAT")) {
        // Answered once its bytes are in, LAST or not.
        chunkLeft = std::strtoull(pending.c_str() + 5, nullptr, 10);
        inChunk = replied = true;
      } else if (StartsWith(line, "EHLO")) {
        // Offered so that a client may write its envelope ahead (RFC 2920).
        replied = client.Write(chunking ? "250-bench.local\r\n250-PIPELINING\r\n250 CHUNKING\r\n"
                                        : "250-bench.local\r\n250 PIPELINING\r\n");
      } else if (StartsWith(line, "QUIT")) {
        client.Write("221 2.0.0 Bye\r\n");
        if (client.ssl != nullptr) SSL_shutdown(client.ssl);
        return;
      } else {
        replied = client.Write("250 Ok\r\n");
      }
      if (!replied) return;
      // The data starts after the DATA line: keep its CRLF so that an empty
      // message's lone "." line is found like any other end.
      pending.erase(0, inData ? newline : newline + 2);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool chunking = argc > 1 && std::string_view(argv[1]) == "--chunking";
  if (chunking) {
    --argc;
    ++argv;
  }
  if (argc != 1 && argc != 3) {
    std::fprintf(stderr, "usage: bench_sink [--chunking] [CERTIFICATE_PEM KEY_PEM]\n");
    return 2;
  }
  // A client that goes away must not end the sink (OpenSSL writes with write()).
  std::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* context = nullptr;
  if (argc == 3) {
    context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, argv[1]) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, argv[2], SSL_FILETYPE_PEM) != 1) {
      ERR_print_errors_fp(stderr);
      return 1;
    }
  }
  const test_support::LoopbackListener listener;
  if (listener.Port() == 0) {
    std::perror("bench_sink");
    return 1;
  }
  std::printf("%d\n", listener.Port());
  std::fflush(stdout);
  for (;;) {
    const int client = accept(static_cast<int>(listener.Handle()), nullptr, nullptr);
    if (client < 0) continue;
    // Each reply goes out at once, not held back for the one before it.
    const int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (context == nullptr) {
      Serve({client, nullptr}, chunking);
    } else {
      SSL* ssl = SSL_new(context);
      if (ssl != nullptr && SSL_set_fd(ssl, client) == 1) Serve({client, ssl}, chunking);
      SSL_free(ssl);
    }
    close(client);
  }
}
