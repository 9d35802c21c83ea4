#include "python_decode.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "child_process.h"

namespace test_support {
namespace {

// Each script writes "name\0value\0" for every header it reads, an empty
// name, then the body, each decoded with the codec of its own charset and
// written as GB18030.
constexpr char kPythonScript[] = R"(
import sys, email
from email.header import decode_header, make_header
with open(sys.argv[1], 'rb') as f:
    message = email.message_from_binary_file(f)
out = bytearray()
for name, value in message.items():
    text = str(make_header(decode_header(value)))
    out += name.encode('ascii') + b'\0' + text.encode('gb18030') + b'\0'
out += b'\0'
body = message.get_payload(decode=True) or b''
out += body.decode(message.get_content_charset() or 'us-ascii').encode('gb18030')
with open(sys.argv[2], 'wb') as f:
    f.write(out)
)";

// GMime reads the subject and the mailboxes (each "name <address>" or
// "address", joined by ", "); the body goes through its charset filter, which
// converts with the system's iconv.
constexpr char kGMimeScript[] = R"(
import sys, gi
gi.require_version('GMime', '3.0')
from gi.repository import GMime
GMime.init()
with open(sys.argv[1], 'rb') as f:
    raw = f.read()
message = GMime.Parser.new_with_stream(GMime.StreamMem.new_with_buffer(raw)).construct_message(None)
out = bytearray()
def field(name, text):
    global out
    out += name.encode('ascii') + b'\0' + text.encode('gb18030') + b'\0'
for name, kind in (('From', GMime.AddressType.FROM), ('To', GMime.AddressType.TO),
                   ('Cc', GMime.AddressType.CC), ('Reply-To', GMime.AddressType.REPLY_TO)):
    mailboxes = message.get_addresses(kind)
    if message.get_header(name) is None:
        continue
    formatted = []
    for i in range(mailboxes.length()):
        mailbox = mailboxes.get_address(i)
        name_text = mailbox.get_name() or ''
        formatted.append(f'{name_text} <{mailbox.get_addr()}>' if name_text else mailbox.get_addr())
    field(name, ', '.join(formatted))
field('Subject', message.get_subject() or '')
out += b'\0'
part = message.get_mime_part()
decoded = GMime.StreamMem.new()
filtered = GMime.StreamFilter.new(decoded)
filtered.add(GMime.FilterCharset.new(part.get_content_type().get_parameter('charset') or 'us-ascii', 'UTF-8'))
part.get_content().write_to_stream(filtered)
filtered.flush()
out += bytes(decoded.get_byte_array()).decode('utf-8').encode('gb18030')
with open(sys.argv[2], 'wb') as f:
    f.write(out)
)";

// Splits the script's output; false when it is cut short.
bool ReadDecoded(const std::string& raw, DecodedMail& mail) {
  std::size_t at = 0;
  while (true) {
    const std::size_t nameEnd = raw.find('\0', at);
    if (nameEnd == std::string::npos) return false;
    if (nameEnd == at) break;
    const std::size_t valueEnd = raw.find('\0', nameEnd + 1);
    if (valueEnd == std::string::npos) return false;
    mail.headers.emplace_back(raw.substr(at, nameEnd - at),
                              raw.substr(nameEnd + 1, valueEnd - nameEnd - 1));
    at = valueEnd + 1;
  }
  mail.body = raw.substr(at + 1);
  return true;
}

// Runs script on mail, through files in a temporary folder of its own.
std::optional<DecodedMail> RunDecoder(const char* script, std::string_view mail) {
  std::string folder = std::filesystem::temp_directory_path() / "python_decode.XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) return std::nullopt;
  const std::string input = folder + "/mail.eml";
  const std::string output = folder + "/decoded";
  std::optional<DecodedMail> result;
  {
    std::ofstream(input, std::ios::binary).write(mail.data(), mail.size());
  }
  if (RunCommand({"/usr/bin/python3", "-c", script, input, output})) {
    std::ifstream in(output, std::ios::binary);
    const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    DecodedMail decoded;
    if (ReadDecoded(raw, decoded)) result = std::move(decoded);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return result;
}

}  // namespace

std::optional<DecodedMail> DecodeMailWithPython(std::string_view mail) {
  return RunDecoder(kPythonScript, mail);
}

std::optional<DecodedMail> DecodeMailWithGMime(std::string_view mail) {
  return RunDecoder(kGMimeScript, mail);
}

}  // namespace test_support
