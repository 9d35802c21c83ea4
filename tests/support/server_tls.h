#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "test_certificates.h"

struct ssl_ctx_st;
struct ssl_st;
struct bio_st;

// The server's end of TLS for test servers, on OpenSSL, through memory
// buffers: the server moves the raw bytes, so it can record them as they
// pass or serve them from memory.
namespace test_support {

class ServerTls {
 public:
  ServerTls() = default;
  ~ServerTls();
  ServerTls(const ServerTls&) = delete;
  ServerTls& operator=(const ServerTls&) = delete;

  // Set up to present identity, with at most TLS 1.2 when asked; false when
  // OpenSSL refused the certificate or key.
  bool Begin(const ServerIdentity& identity, bool tls12Only);
  bool Active() const { return ssl_ != nullptr; }

  // Raw bytes from the client into the library.
  void Feed(std::string_view bytes);
  // 1 done, 0 needs more bytes, -1 failed.
  int Handshake();
  // The name the client sent for SNI; empty without one.
  std::string ServerName() const;
  // Decrypted bytes that have come in.
  std::string Read();
  void Write(std::string_view bytes);
  // count TLS 1.3 key updates, each a record of its own without data.
  void KeyUpdates(int count);
  // A TLS 1.2 HelloRequest, for a full handshake that presents identity
  // (the same certificate when it is empty).
  bool RequestRenegotiation(const ServerIdentity& identity);
  // What the library has written, to go on the wire.
  std::string Output();

 private:
  ssl_ctx_st* context_ = nullptr;
  ssl_st* ssl_ = nullptr;
  bio_st* in_ = nullptr;
  bio_st* out_ = nullptr;
};

}  // namespace test_support
