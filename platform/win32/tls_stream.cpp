// TLS on Schannel, over any ByteStream: Schannel turns records into bytes and
// back in memory, and this file moves them between its buffers and the stream
// below. So every wait is the lower stream's own bounded wait, and bytes that
// are already decrypted are never waited for on the socket.
#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS  // SCH_CREDENTIALS
#include "tls_stream.h"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
#include <security.h>
#include <subauth.h>
#include <schannel.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "certificate_names.h"
#include "clock.h"

namespace platform {
namespace {

// Free room for one receive from the lower stream: a few records.
constexpr std::size_t kReceiveChunk = 64 * 1024;
// Records encrypted before they go out in one send.
constexpr std::size_t kRecordsPerSend = 4;
// The content type of an alert record (RFC 5246, 6.2.1).
constexpr char kAlertRecord = 21;

// The peer's certificate is checked here, not by Schannel: its automatic
// check passes anything under Wine.
constexpr DWORD kCredentialFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
constexpr DWORD kProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
constexpr ULONG kContextRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                  ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                                  ISC_REQ_USE_SUPPLIED_CREDS;

// TLS 1.3 needs SCH_CREDENTIALS (Windows 10 1809 and later); older systems
// refuse that structure and speak TLS 1.2 through SCHANNEL_CRED, which fails
// when asked for 1.3.
bool AcquireCredentials(CredHandle& credentials) {
  TimeStamp expiry;
  TLS_PARAMETERS parameters{};
  parameters.grbitDisabledProtocols = ~kProtocols;
  SCH_CREDENTIALS current{};
  current.dwVersion = SCH_CREDENTIALS_VERSION;
  current.dwFlags = kCredentialFlags;
  current.cTlsParameters = 1;
  current.pTlsParameters = &parameters;
  char package[] = UNISP_NAME_A;
  if (AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &current, nullptr, nullptr,
                                &credentials, &expiry) == SEC_E_OK)
    return true;
  SCHANNEL_CRED older{};
  older.dwVersion = SCHANNEL_CRED_VERSION;
  older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  older.dwFlags = kCredentialFlags;
  return AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &older, nullptr, nullptr,
                                   &credentials, &expiry) == SEC_E_OK;
}

// The chain is built from the local stores and caches only: no fetch of an
// issuer (AIA) or anything else from the network, which could outlast the
// handshake's bound.
constexpr DWORD kChainFlags = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AIA;

// The server's chain must end at a root of the system's store and hold no
// error at all (the SSL policy alone passes, under Wine, a lone leaf from an
// unknown issuer); its certificate must name host. The policy checks the
// chain only: its name check reads the CN and, under Wine, takes an address
// as a DNS name.
CertificateCheck CheckServer(CtxtHandle& context, const std::string& host) {
  CertificateCheck check;
  check.faults = kOtherFault;
  PCCERT_CONTEXT certificate = nullptr;
  if (QueryContextAttributesA(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK ||
      certificate == nullptr)
    return check;
  DWORD size = check.fingerprint.size();
  if (CryptHashCertificate2(BCRYPT_SHA256_ALGORITHM, 0, nullptr, certificate->pbCertEncoded,
                            certificate->cbCertEncoded, check.fingerprint.data(), &size) &&
      size == check.fingerprint.size())
    check.faults = 0;
  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {serverAuth};
  CERT_CHAIN_PARA chainPara{};
  chainPara.cbSize = sizeof chainPara;
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chainPara, kChainFlags,
                              nullptr, &chain)) {
    constexpr DWORD kUntrusted = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN;
    const DWORD errors = chain->TrustStatus.dwErrorStatus;
    if (errors & kUntrusted) check.faults |= kUntrustedIssuer;
    if (errors & CERT_TRUST_IS_NOT_TIME_VALID) check.faults |= kOutOfDate;
    if (errors & ~(kUntrusted | CERT_TRUST_IS_NOT_TIME_VALID)) check.faults |= kOtherFault;
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    // The policy's own objection, where the chain showed none.
    if (errors == CERT_TRUST_NO_ERROR &&
        (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) || status.dwError != 0))
      check.faults |= kOtherFault;
    CertFreeCertificateChain(chain);
  } else {
    check.faults |= kOtherFault;
  }
  if (!CertificateNamesHost(certificate, host)) check.faults |= kOtherName;
  CertFreeCertificateContext(certificate);
  return check;
}

// The server's certificate as it was sent, or the empty text when there is none.
std::string RemoteCertificate(CtxtHandle& context) {
  PCCERT_CONTEXT certificate = nullptr;
  if (QueryContextAttributesA(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK ||
      certificate == nullptr)
    return {};
  std::string encoded(reinterpret_cast<const char*>(certificate->pbCertEncoded), certificate->cbCertEncoded);
  CertFreeCertificateContext(certificate);
  return encoded;
}

const SecBuffer* FindBuffer(const SecBuffer* buffers, std::size_t count, unsigned long type) {
  for (std::size_t i = 0; i < count; ++i)
    if (buffers[i].BufferType == type) return &buffers[i];
  return nullptr;
}

class SchannelStream final : public ByteStream {
 public:
  // The target name goes into SNI, which takes names only (RFC 6066, 3).
  SchannelStream(ByteStream& lower, const std::string& host, std::span<const CertificateFingerprint> accepted)
      : lower_(&lower), host_(host), target_(ParseAddress(host).size == 0 ? host_.data() : nullptr),
        accepted_(accepted.begin(), accepted.end()) {}

  ~SchannelStream() override {
    if (established_ && !peerClosed_) SendCloseNotify();
    if (haveContext_) DeleteSecurityContext(&context_);
    if (haveCredentials_) FreeCredentialsHandle(&credentials_);
  }

  SchannelStream(const SchannelStream&) = delete;
  SchannelStream& operator=(const SchannelStream&) = delete;

  TlsResult Handshake(unsigned timeoutMs) {
    const std::uint32_t start = TickCount();
    haveCredentials_ = AcquireCredentials(credentials_);
    if (!haveCredentials_ || !Negotiate(start, timeoutMs)) return TlsResult::kHandshakeFailed;
    SecPkgContext_ConnectionInfo connection{};
    if (QueryContextAttributesA(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_) != SEC_E_OK ||
        QueryContextAttributesA(&context_, SECPKG_ATTR_CONNECTION_INFO, &connection) != SEC_E_OK ||
        (connection.dwProtocol & kProtocols) == 0)  // Wine ignores the versions asked for
      return TlsResult::kHandshakeFailed;
    if (!JudgeServer()) return TlsResult::kCertificateRejected;
    certificate_ = RemoteCertificate(context_);
    renegotiationMs_ = timeoutMs;
    established_ = true;
    return TlsResult::kOk;
  }

  const CertificateCheck& FirstCheck() const { return firstCheck_; }

  // The stream below, now owned by this one.
  void Adopt(std::unique_ptr<ByteStream> lower) { owner_ = std::move(lower); }

  bool SendAll(std::string_view bytes, unsigned stallMs) override {
    const std::size_t header = sizes_.cbHeader, trailer = sizes_.cbTrailer;
    const std::size_t record = header + sizes_.cbMaximumMessage + trailer;
    if (sealed_.size() < kRecordsPerSend * record) sealed_.resize(kRecordsPerSend * record);
    while (!bytes.empty()) {
      std::size_t filled = 0;
      while (!bytes.empty() && filled + record <= sealed_.size()) {
        const std::size_t piece = std::min<std::size_t>(bytes.size(), sizes_.cbMaximumMessage);
        char* at = sealed_.data() + filled;
        std::memcpy(at + header, bytes.data(), piece);
        SecBuffer buffers[4] = {{static_cast<unsigned long>(header), SECBUFFER_STREAM_HEADER, at},
                                {static_cast<unsigned long>(piece), SECBUFFER_DATA, at + header},
                                {static_cast<unsigned long>(trailer), SECBUFFER_STREAM_TRAILER, at + header + piece},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
        if (EncryptMessage(&context_, 0, &message, 0) != SEC_E_OK) return false;
        // The trailer can come out shorter than its room; it follows the data
        // directly, so the record stays in one piece.
        filled += buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
        bytes.remove_prefix(piece);
      }
      if (!lower_->SendAll({sealed_.data(), filled}, stallMs)) return false;
    }
    return true;
  }

  long Receive(char* buffer, std::size_t size) override {
    if (size == 0) return 0;
    for (;;) {
      if (plainLeft_ > 0) {
        const std::size_t count = std::min(size, plainLeft_);
        std::memcpy(buffer, in_.data() + plainAt_, count);
        plainAt_ += count;
        plainLeft_ -= count;
        return static_cast<long>(count);
      }
      if (peerClosed_) return 0;
      // A receive may block (after a wait that said so): no deadline.
      if (!DecryptHeld(TickCount(), UINT_MAX)) return lowerClosed_ ? 0 : -1;
      if (plainLeft_ > 0 || peerClosed_) continue;
      if (lowerClosed_) return 0;  // the end came inside a record
      const long fed = Feed();
      if (fed <= 0) return fed;
    }
  }

  int WaitReadable(unsigned waitMs) override {
    const std::uint32_t start = TickCount();
    for (;;) {
      const int state = Decrypted(start, waitMs);
      if (state != 0) return state;
      const unsigned left = MillisecondsLeft(start, waitMs);
      const int ready = lower_->WaitReadable(left);
      if (ready != 1) return ready;
      if (Feed() < 0) return -1;
      // Past the deadline what came is decrypted once and no more is taken:
      // records without data can keep the socket ready for ever.
      if (left == 0) return Decrypted(start, waitMs);
    }
  }

 private:
  // Whether Receive has something to give once the records held are
  // decrypted, as far as the wait's deadline allows: 1 yes, 0 not yet, -1
  // failure. Records that carry no data (session tickets, key updates, empty
  // records, a renegotiation) leave nothing.
  int Decrypted(std::uint32_t start, unsigned waitMs) {
    if (plainLeft_ > 0 || peerClosed_ || lowerClosed_) return 1;
    if (!DecryptHeld(start, waitMs)) return -1;
    return plainLeft_ > 0 || peerClosed_ ? 1 : 0;
  }

  // One receive from below, appended to the ciphertext held: its count, 0 at
  // the end. The held ciphertext moves to the front once no decrypted byte
  // is left before it.
  long Feed() {
    if (inBegin_ > 0 && plainLeft_ == 0) {
      std::memmove(in_.data(), in_.data() + inBegin_, inEnd_ - inBegin_);
      inEnd_ -= inBegin_;
      inBegin_ = 0;
    }
    if (in_.size() - inEnd_ < kReceiveChunk) in_.resize(inEnd_ + kReceiveChunk);
    const long count = lower_->Receive(in_.data() + inEnd_, in_.size() - inEnd_);
    if (count > 0) inEnd_ += static_cast<std::size_t>(count);
    if (count == 0) lowerClosed_ = true;
    return count;
  }

  // Keeps what Schannel left unread of the held ciphertext, if anything.
  void KeepExtra(const SecBuffer* extra) { inBegin_ = extra != nullptr ? inEnd_ - extra->cbBuffer : inEnd_; }

  // Sends a token Schannel made, then frees it; false if it did not go out.
  bool SendToken(SecBuffer& token, unsigned stallMs) {
    if (token.pvBuffer == nullptr) return true;
    const bool sent = token.cbBuffer == 0 ||
                      lower_->SendAll({static_cast<const char*>(token.pvBuffer), token.cbBuffer}, stallMs);
    FreeContextBuffer(token.pvBuffer);
    return sent;
  }

  // The handshake loop, also for a renegotiation or the messages that follow
  // a TLS 1.3 handshake: each step takes the ciphertext held and gives a token
  // to send. Whatever token a failed step gives (an alert) goes out as well.
  bool Negotiate(std::uint32_t start, unsigned timeoutMs) {
    bool needInput = false;
    for (;;) {
      if (needInput) {
        // Ends at the bound even while bytes keep coming.
        const unsigned left = MillisecondsLeft(start, timeoutMs);
        if (left == 0 || lower_->WaitReadable(left) != 1 || Feed() <= 0) return false;
      }
      SecBuffer input[2] = {{static_cast<unsigned long>(inEnd_ - inBegin_), SECBUFFER_TOKEN, in_.data() + inBegin_},
                            {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc inputDesc{SECBUFFER_VERSION, 2, input};
      SecBuffer output{0, SECBUFFER_TOKEN, nullptr};
      SecBufferDesc outputDesc{SECBUFFER_VERSION, 1, &output};
      ULONG attributes = 0;
      const bool givenNothing = haveContext_ && inBegin_ == inEnd_;
      const SECURITY_STATUS status = InitializeSecurityContextA(
          &credentials_, haveContext_ ? &context_ : nullptr, target_, kContextRequest, 0, 0,
          haveContext_ ? &inputDesc : nullptr, 0, &context_, &outputDesc, &attributes, nullptr);
      if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) haveContext_ = true;
      const bool gaveNothing = output.cbBuffer == 0;
      if (!SendToken(output, MillisecondsLeft(start, timeoutMs))) return false;
      // A step given nothing that gives nothing leaves both sides waiting: a
      // renegotiation that Schannel does not start (Wine's cannot) fails at
      // once rather than at the bound.
      if (givenNothing && gaveNothing && status != SEC_E_OK) return false;
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        needInput = true;
        continue;
      }
      KeepExtra(FindBuffer(input, 2, SECBUFFER_EXTRA));
      if (status == SEC_E_OK) return true;
      if (status != SEC_I_CONTINUE_NEEDED) return false;
      needInput = inBegin_ == inEnd_;
    }
  }

  // RFC 5246, 7.4.1.1 and RFC 8446, 4.6: the server speaks the handshake
  // protocol again, within the handshake's bound. A certificate other than
  // the one checked (a renegotiation) must pass as the first one did; TLS
  // 1.3's messages after the handshake (key updates, tickets) keep the
  // certificate, and cost no chain build.
  bool Renegotiate() {
    if (!Negotiate(TickCount(), renegotiationMs_)) return false;
    std::string shown = RemoteCertificate(context_);
    if (shown == certificate_) return true;
    certificate_ = std::move(shown);
    return JudgeServer();
  }

  // The server's certificate passes its check, or is one the user agreed to.
  bool JudgeServer() {
    const CertificateCheck check = CheckServer(context_, host_);
    if (!checked_) firstCheck_ = check;
    checked_ = true;
    return check.faults == 0 ||
           std::find(accepted_.begin(), accepted_.end(), check.fingerprint) != accepted_.end();
  }

  // Decrypts held records until one gives data, the peer closes, a whole
  // record is not held, or the deadline, waitMs from start, has passed: a
  // peer can send records without data for ever. At least one record is
  // decrypted each time, and those left stay held for the next call. False
  // on failure.
  bool DecryptHeld(std::uint32_t start, unsigned waitMs) {
    while (plainLeft_ == 0 && !peerClosed_) {
      if (inBegin_ == inEnd_) return true;
      SecBuffer buffers[4] = {{static_cast<unsigned long>(inEnd_ - inBegin_), SECBUFFER_DATA, in_.data() + inBegin_},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
      const bool alert = in_[inBegin_] == kAlertRecord;
      const SECURITY_STATUS status = DecryptMessage(&context_, &message, 0, nullptr);
      if (status == SEC_E_INCOMPLETE_MESSAGE) return true;
      if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED && status != SEC_I_RENEGOTIATE) return false;
      // Decrypted in place: the data stays where it is until it is received.
      if (const SecBuffer* data = FindBuffer(buffers, 4, SECBUFFER_DATA)) {
        plainAt_ = static_cast<std::size_t>(static_cast<char*>(data->pvBuffer) - in_.data());
        plainLeft_ = data->cbBuffer;
      }
      KeepExtra(FindBuffer(buffers, 4, SECBUFFER_EXTRA));
      // close_notify. Wine gives it as an empty record with SEC_E_OK; in TLS
      // 1.2, the only version it speaks, the record's type still shows it.
      peerClosed_ = status == SEC_I_CONTEXT_EXPIRED || (status == SEC_E_OK && alert && plainLeft_ == 0);
      // Schannel wants its handshake loop before anything is encrypted again.
      if (status == SEC_I_RENEGOTIATE && !Renegotiate()) return false;
      if (MillisecondsLeft(start, waitMs) == 0) return true;
    }
    return true;
  }

  // close_notify (RFC 8446, 6.1), only if the socket takes it at once.
  void SendCloseNotify() {
    DWORD shutdown = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof shutdown, SECBUFFER_TOKEN, &shutdown};
    SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
    if (ApplyControlToken(&context_, &controlDesc) != SEC_E_OK) return;
    SecBuffer output{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outputDesc{SECBUFFER_VERSION, 1, &output};
    ULONG attributes = 0;
    InitializeSecurityContextA(&credentials_, &context_, target_, kContextRequest, 0, 0, nullptr, 0, nullptr,
                               &outputDesc, &attributes, nullptr);
    SendToken(output, 0);
  }

  // The stream below: borrowed during the handshake, owned after it.
  ByteStream* lower_;
  std::unique_ptr<ByteStream> owner_;
  std::string host_;
  std::string certificate_;  // the server's, as last checked
  char* target_;  // host_ for a name, none for an address
  std::vector<CertificateFingerprint> accepted_;
  CertificateCheck firstCheck_;
  bool checked_ = false;
  CredHandle credentials_{};
  CtxtHandle context_{};
  SecPkgContext_StreamSizes sizes_{};
  bool haveCredentials_ = false;
  bool haveContext_ = false;
  bool established_ = false;
  bool lowerClosed_ = false;
  bool peerClosed_ = false;
  unsigned renegotiationMs_ = 0;
  // Ciphertext received: [inBegin_, inEnd_) is not yet decrypted; the
  // decrypted bytes not yet received sit at plainAt_, before inBegin_.
  std::vector<char> in_;
  std::size_t inBegin_ = 0, inEnd_ = 0;
  std::size_t plainAt_ = 0, plainLeft_ = 0;
  // Records encrypted for one send.
  std::vector<char> sealed_;
};

}  // namespace

TlsResult StartTlsClient(std::unique_ptr<ByteStream>& stream, const std::string& host,
                         std::span<const CertificateFingerprint> accepted, unsigned timeoutMs,
                         CertificateCheck& check) {
  check = {};
  if (stream == nullptr) return TlsResult::kHandshakeFailed;
  auto tls = std::make_unique<SchannelStream>(*stream, host, accepted);
  const TlsResult result = tls->Handshake(timeoutMs);
  check = tls->FirstCheck();
  if (result != TlsResult::kOk) return result;
  tls->Adopt(std::move(stream));
  stream = std::move(tls);
  return TlsResult::kOk;
}

}  // namespace platform
