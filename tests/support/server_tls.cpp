/*
 * Runs an OpenSSL server session over two memory BIOs. Begin builds the context and session. The
 * owner then feeds in the client's bytes, calls a step that advances the session and collects
 * Output for the wire. No socket is touched here: the caller moves, and can record, every byte.
 */
#include "server_tls.h"

#include <openssl/ssl.h>

namespace test_support {

ServerTls::~ServerTls() {
  // SSL_free also frees both BIOs, which SSL_set_bio gave to the session; both frees accept null,
  // for a session never begun.
  SSL_free(ssl_);
  SSL_CTX_free(context_);
}

bool ServerTls::Begin(const ServerIdentity& identity, bool tls12Only) {
  context_ = SSL_CTX_new(TLS_server_method());
  if (context_ == nullptr ||
      SSL_CTX_use_certificate_file(context_, identity.certificateFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(context_, identity.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      (tls12Only && SSL_CTX_set_max_proto_version(context_, TLS1_2_VERSION) != 1))
    return false;
  ssl_ = SSL_new(context_);
  in_ = BIO_new(BIO_s_mem());
  out_ = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl_, in_, out_);
  // The session waits in in_ for the client's hello, as a server.
  SSL_set_accept_state(ssl_);
  return true;
}

void ServerTls::Feed(std::string_view bytes) { BIO_write(in_, bytes.data(), static_cast<int>(bytes.size())); }

int ServerTls::Handshake() {
  const int result = SSL_do_handshake(ssl_);
  if (result == 1) return 1;
  // WANT_READ means in_ ran dry mid-handshake: the caller sends Output and feeds more.
  return SSL_get_error(ssl_, result) == SSL_ERROR_WANT_READ ? 0 : -1;
}

std::string ServerTls::ServerName() const {
  const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
  return name != nullptr ? name : "";
}

std::string ServerTls::Read() {
  std::string plain;
  char chunk[16384];
  // Drains every complete record already fed, stopping when SSL_read returns no more.
  for (int count; (count = SSL_read(ssl_, chunk, sizeof chunk)) > 0;) plain.append(chunk, count);
  return plain;
}

void ServerTls::Write(std::string_view bytes) { SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())); }

void ServerTls::KeyUpdates(int count) {
  for (int i = 0; i < count && SSL_key_update(ssl_, SSL_KEY_UPDATE_NOT_REQUESTED) == 1; ++i) {
    SSL_do_handshake(ssl_);
  }
}

bool ServerTls::RequestRenegotiation(const ServerIdentity& identity) {
  // A session context of its own stops the client resuming the session.
  static constexpr unsigned char kContext[] = "renegotiated";
  if (!identity.certificateFile.empty() &&
      (SSL_use_certificate_file(ssl_, identity.certificateFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
       SSL_use_PrivateKey_file(ssl_, identity.keyFile.c_str(), SSL_FILETYPE_PEM) != 1))
    return false;
  // The handshake call writes the HelloRequest into out_; the client's answer is processed by
  // later reads.
  return SSL_set_session_id_context(ssl_, kContext, sizeof kContext - 1) == 1 && SSL_renegotiate(ssl_) == 1 &&
         SSL_do_handshake(ssl_) == 1;
}

std::string ServerTls::Output() {
  char* data = nullptr;
  const long size = BIO_get_mem_data(out_, &data);
  std::string bytes(data, size > 0 ? static_cast<std::size_t>(size) : 0);
  // Resetting empties out_, so each byte is returned once.
  BIO_reset(out_);
  return bytes;
}

}  // namespace test_support
