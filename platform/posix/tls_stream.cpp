// TLS on OpenSSL 3, over any ByteStream: the library reads and writes memory
// buffers, and this file moves the bytes between them and the stream below.
// So every wait is the lower stream's own bounded wait, and bytes that
// OpenSSL has already decrypted are never waited for on the socket.
#include "tls_stream.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "clock.h"

namespace platform {
namespace {

// What one receive from the lower stream takes at most: a few records.
constexpr std::size_t kReceiveChunk = 64 * 1024;
// What one SSL_write encrypts before the records go out: one record's worth,
// so a large send never holds more than this in the library's buffer.
constexpr std::size_t kSendChunk = 16 * 1024;

bool IsAddressLiteral(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// The fault of a certificate that a check error stands for.
unsigned FaultOf(int error) {
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return kUntrustedIssuer;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return kOtherName;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return kOutOfDate;
    default:
      return kOtherFault;
  }
}

// Every fault of the chain is noted and the check goes on, so that the user
// can be told all of them; whether the certificate is taken is decided after.
int NoteFault(int passed, X509_STORE_CTX* store) {
  if (!passed) *static_cast<unsigned*>(X509_STORE_CTX_get_app_data(store)) |= FaultOf(X509_STORE_CTX_get_error(store));
  return 1;
}

// The check of the server's certificate: the chain and the name as
// SSL_set1_host asked for them, and the leaf's fingerprint.
CertificateCheck CheckChain(X509_STORE_CTX* store) {
  CertificateCheck check;
  X509_STORE_CTX_set_app_data(store, &check.faults);
  X509_STORE_CTX_set_verify_cb(store, NoteFault);
  if (X509_verify_cert(store) <= 0) check.faults |= kOtherFault;
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  unsigned size = 0;
  if (leaf == nullptr || X509_digest(leaf, EVP_sha256(), check.fingerprint.data(), &size) != 1 ||
      size != check.fingerprint.size())
    check.faults |= kOtherFault;
  return check;
}

class OpenSslStream final : public ByteStream {
 public:
  OpenSslStream(ByteStream& lower, SSL_CTX* context, SSL* ssl, std::span<const CertificateFingerprint> accepted)
      : lower_(&lower), context_(context), ssl_(ssl), in_(BIO_new(BIO_s_mem())), out_(BIO_new(BIO_s_mem())),
        accepted_(accepted.begin(), accepted.end()) {
    // Every handshake of the connection, a renegotiation's too, is judged here.
    SSL_CTX_set_cert_verify_callback(context_, &OpenSslStream::JudgeServer, this);
    if (in_ != nullptr && out_ != nullptr) {
      SSL_set_bio(ssl_, in_, out_);  // the SSL object owns both from here
    } else {
      BIO_free(in_);
      BIO_free(out_);
      in_ = out_ = nullptr;
    }
  }

  ~OpenSslStream() override {
    if (established_ && !peerClosed_) {
      // close_notify (RFC 8446, 6.1), only if the socket takes it at once.
      if (SSL_shutdown(ssl_) >= 0) Flush(0);
    }
    SSL_free(ssl_);
    SSL_CTX_free(context_);
  }

  OpenSslStream(const OpenSslStream&) = delete;
  OpenSslStream& operator=(const OpenSslStream&) = delete;

  bool Valid() const { return ssl_ != nullptr && in_ != nullptr && out_ != nullptr; }

  const CertificateCheck& FirstCheck() const { return firstCheck_; }

  TlsResult Handshake(unsigned timeoutMs) {
    const std::uint32_t start = TickCount();
    for (;;) {
      ERR_clear_error();
      const int result = SSL_connect(ssl_);
      // Whatever the library wrote goes out first: the next flight, or the
      // alert that tells the server why the client gave up.
      const bool flushed = Flush(MillisecondsLeft(start, timeoutMs));
      if (result == 1 && flushed) {
        established_ = true;
        return TlsResult::kOk;
      }
      if (result != 1 && SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) {
        return rejected_ ? TlsResult::kCertificateRejected : TlsResult::kHandshakeFailed;
      }
      // Ends at the deadline even while records keep the socket ready.
      const unsigned left = MillisecondsLeft(start, timeoutMs);
      if (!flushed || left == 0 || lower_->WaitReadable(left) != 1 || Feed() <= 0)
        return TlsResult::kHandshakeFailed;
    }
  }

  // The stream below, now owned by this one.
  void Adopt(std::unique_ptr<ByteStream> lower) { owner_ = std::move(lower); }

  bool SendAll(std::string_view bytes, unsigned stallMs) override {
    std::uint32_t stalledSince = TickCount();
    while (!bytes.empty()) {
      const std::size_t piece = std::min(bytes.size(), kSendChunk);
      ERR_clear_error();
      const int written = SSL_write(ssl_, bytes.data(), static_cast<int>(piece));
      if (!Flush(stallMs)) return false;
      if (written > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(written));
        stalledSince = TickCount();
        continue;
      }
      // A TLS 1.2 server asked for a new handshake (RFC 5246, 7.4.1.1),
      // which must end before data goes again: its next flight is read
      // within the stall bound, and its certificate is verified as the first
      // one was. Should the library ask for more while bytes it was given lie
      // unread (data the server sent in the middle of it), more would only
      // pile up: the send fails.
      const unsigned left = MillisecondsLeft(stalledSince, stallMs);
      if (SSL_get_error(ssl_, written) != SSL_ERROR_WANT_READ || BIO_pending(in_) > 0 || left == 0 ||
          lower_->WaitReadable(left) != 1 || Feed() <= 0)
        return false;
    }
    return true;
  }

  long Receive(char* buffer, std::size_t size) override {
    if (size == 0) return 0;
    for (;;) {
      ERR_clear_error();
      const int count = SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(size, INT32_MAX)));
      if (count > 0) return count;
      const int error = SSL_get_error(ssl_, count);
      Flush(0);  // a key update or alert the library wants to answer
      if (error == SSL_ERROR_ZERO_RETURN) {
        peerClosed_ = true;
        return 0;
      }
      if (error != SSL_ERROR_WANT_READ) return lowerClosed_ ? 0 : -1;
      const long fed = Feed();
      if (fed < 0) return -1;
      if (fed == 0) return 0;
    }
  }

  int WaitReadable(unsigned waitMs) override {
    const std::uint32_t start = TickCount();
    for (;;) {
      const int state = Peek();
      if (state != 0) return state;
      const unsigned left = MillisecondsLeft(start, waitMs);
      const int ready = lower_->WaitReadable(left);
      if (ready != 1) return ready;
      if (Feed() < 0) return -1;
      // Past the deadline what came is looked at once and no more is taken:
      // records without data can keep the socket ready for ever.
      if (left == 0) return Peek();
    }
  }

 private:
  // A certificate passes its check, or is one the user agreed to.
  static int JudgeServer(X509_STORE_CTX* store, void* self) {
    auto& stream = *static_cast<OpenSslStream*>(self);
    const CertificateCheck check = CheckChain(store);
    if (!stream.checked_) stream.firstCheck_ = check;
    stream.checked_ = true;
    const bool agreed = std::find(stream.accepted_.begin(), stream.accepted_.end(), check.fingerprint) !=
                        stream.accepted_.end();
    stream.rejected_ = check.faults != 0 && !agreed;
    return stream.rejected_ ? 0 : 1;
  }

  // Whether Receive has something to give: 1 yes, 0 not yet, -1 failure.
  int Peek() {
    if (SSL_pending(ssl_) > 0 || lowerClosed_ || peerClosed_) return 1;
    // Decrypts what has arrived without taking it: records that carry no
    // data (session tickets, key updates) leave nothing to receive.
    char byte;
    ERR_clear_error();
    const int count = SSL_peek(ssl_, &byte, 1);
    if (count > 0) return 1;
    const int error = SSL_get_error(ssl_, count);
    Flush(0);
    if (error == SSL_ERROR_ZERO_RETURN) return 1;  // Receive gives the close
    return error == SSL_ERROR_WANT_READ ? 0 : -1;
  }

  // One receive from below into the library: its count, 0 at the end.
  long Feed() {
    if (buffer_.empty()) buffer_.resize(kReceiveChunk);
    const long count = lower_->Receive(buffer_.data(), buffer_.size());
    if (count > 0) {
      BIO_write(in_, buffer_.data(), static_cast<int>(count));
    } else if (count == 0) {
      lowerClosed_ = true;
      BIO_set_mem_eof_return(in_, 0);  // the library now sees the end
    }
    return count;
  }

  // Sends what the library has written; the buffer is emptied either way.
  bool Flush(unsigned stallMs) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(out_, &data);
    if (size <= 0) return true;
    const bool sent = lower_->SendAll({data, static_cast<std::size_t>(size)}, stallMs);
    BIO_reset(out_);
    return sent;
  }

  // The stream below: borrowed during the handshake, owned after it.
  ByteStream* lower_;
  std::unique_ptr<ByteStream> owner_;
  SSL_CTX* context_;
  SSL* ssl_;
  BIO* in_;
  BIO* out_;
  std::vector<char> buffer_;
  bool established_ = false;
  bool lowerClosed_ = false;
  bool peerClosed_ = false;
  std::vector<CertificateFingerprint> accepted_;
  CertificateCheck firstCheck_;
  bool checked_ = false;
  bool rejected_ = false;  // by the last check
};

}  // namespace

TlsResult StartTlsClient(std::unique_ptr<ByteStream>& stream, const std::string& host,
                         std::span<const CertificateFingerprint> accepted, unsigned timeoutMs,
                         CertificateCheck& check) {
  check = {};
  if (stream == nullptr) return TlsResult::kHandshakeFailed;
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return TlsResult::kHandshakeFailed;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // The system's roots, read anew for each connection so that
  // SSL_CERT_FILE and SSL_CERT_DIR apply as they stand now.
  SSL_CTX_set_default_verify_paths(context);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL* ssl = SSL_new(context);
  if (ssl == nullptr) {
    SSL_CTX_free(context);
    return TlsResult::kHandshakeFailed;
  }
  // SNI takes names only (RFC 6066, 3); SSL_set1_host matches an address
  // against the certificate's IP entries and a name against its DNS ones.
  if (!IsAddressLiteral(host)) SSL_set_tlsext_host_name(ssl, host.c_str());
  // Names as browsers match them (RFC 6125, 6.4.4): subjectAltName only.
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // A host that cannot be checked at all is no certificate's fault.
  if (SSL_set1_host(ssl, host.c_str()) != 1) {
    SSL_free(ssl);
    SSL_CTX_free(context);
    return TlsResult::kHandshakeFailed;
  }

  auto tls = std::make_unique<OpenSslStream>(*stream, context, ssl, accepted);
  if (!tls->Valid()) return TlsResult::kHandshakeFailed;
  const TlsResult result = tls->Handshake(timeoutMs);
  check = tls->FirstCheck();
  if (result != TlsResult::kOk) return result;
  tls->Adopt(std::move(stream));
  stream = std::move(tls);
  return TlsResult::kOk;
}

}  // namespace platform
