#include "trust_question.h"

namespace app {
namespace {

// The fingerprint as certificate viewers and `openssl x509 -fingerprint`
// show it, in two lines of sixteen bytes.
TextValue FingerprintLines(const platform::CertificateFingerprint& fingerprint) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  TextValue text;
  for (std::size_t i = 0; i < fingerprint.size(); ++i) {
    if (i > 0) text += i == fingerprint.size() / 2 ? '\n' : ':';
    text += kDigits[fingerprint[i] >> 4];
    text += kDigits[fingerprint[i] & 0xF];
  }
  return text;
}

// What the check found, in the order a user can act on it.
TextValue FaultsText(unsigned faults) {
  static constexpr struct {
    unsigned fault;
    const char* text;
  } kFaults[] = {
      {platform::kUntrustedIssuer, "签发者不受信任"},
      {platform::kOtherName, "证书不是发给此服务器名的"},
      {platform::kOutOfDate, "证书已过期或尚未生效"},
      {platform::kOtherFault, "证书无效"},
  };
  TextValue text;
  for (const auto& [fault, words] : kFaults) {
    if (!(faults & fault)) continue;
    if (!text.empty()) text += "，";
    text += words;
  }
  return text;
}

}  // namespace

TextValue TrustQuestionText(const smtp::TrustQuestion& question) {
  TextValue text = "服务器“" + question.server;
  if (question.doubt == smtp::TrustDoubt::kCertificate) {
    text += "”的证书未通过验证：" + FaultsText(question.certificate.faults) + "。\n\n";
    text += "证书的SHA-256指纹：\n" + FingerprintLines(question.certificate.fingerprint) + "\n\n";
    text += "继续连接会把密码发给一个无法证实身份的服务器。"
            "除非管理员向你确认过这个指纹，请选“否”。\n\n";
  } else {
    text += question.doubt == smtp::TrustDoubt::kNoStartTls ? "”不提供加密连接（STARTTLS）。\n\n"
                                                            : "”的加密连接（STARTTLS）未能建立。\n\n";
    text += "继续连接，密码将不加密地发出，网络上的他人可以截获。"
            "除非你确知这个网络安全，请选“否”。\n\n";
  }
  text += "是否继续连接？";
  return text;
}

}  // namespace app
