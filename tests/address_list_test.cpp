#include "address_list.h"

#include <gtest/gtest.h>

#include "gbk_text.h"

namespace smtp {

void PrintTo(const MailAddress& mailbox, std::ostream* out) {
  *out << '{' << ::testing::PrintToString(mailbox.displayName) << ", "
       << ::testing::PrintToString(mailbox.address) << '}';
}

namespace {

using test_support::Gbk;

struct ListCase {
  const char* text;
  bool result;
  RecipientList appended;
};

// The full-width space (U+3000) as GBK bytes, and a Chinese name.
constexpr char kWideSpace[] = "\xA1\xA1";
const TextValue kChineseName = Gbk(u8"张三");

const ListCase kListCases[] = {
    {"", true, {}},
    {"a1", true, {{"", "a1"}}},
    {"a1;b2,", true, {{"", "a1"}, {"", "b2"}}},
    {"a1 b2", true, {{"", "a1 b2"}}},
    {"a1,a1", true, {{"", "a1"}, {"", "a1"}}},
    {",;,", true, {}},
    {"Ann <a1>", true, {{"Ann", "a1"}}},
    {"<a1>", true, {{"", "a1"}}},
    {"\"Ann Lee\" <a1>", true, {{"\"Ann Lee\"", "a1"}}},
    {"Lee, Ann <a1>", true, {{"", "Lee"}, {"Ann", "a1"}}},
    {"Ann <a1> x", true, {{"Ann", "a1"}}},
    {"Ann <a1<b2>", true, {{"Ann", "a1<b2"}}},
    {"Ann <>", true, {}},
    {"Ann <a1", false, {}},
    {"x>y <a1>", false, {}},
    {"a1, Ann <b2, c3", false, {{"", "a1"}}},
    // Blanks around pieces and just inside the brackets are trimmed.
    {" \t\r\na1\r\n ; \v\fAnn\t< a1 \r\n>", true, {{"", "a1"}, {"Ann", "a1"}}},
    {"  \t ,\r\n", true, {}},
    // Separators split even inside quotation marks and brackets.
    {"\"Lee;Ann\" <a1>", true, {{"", "\"Lee"}, {"Ann\"", "a1"}}},
    {"Ann <a1,b2>", false, {}},
    // A line break that survives trimming could end a command line.
    {"a1\r\nRCPT TO:<b2>", false, {}},
    {"Ann\nLee <a1>", false, {}},
    {"Ann <a1\rb2>", false, {}},
    {"a1, b2\n c3", false, {{"", "a1"}}},
    // A ">" or a control byte would end the path of MAIL FROM or RCPT TO
    // early: the rest of the text would stand as the command's parameters.
    {"to@x.org> NOTIFY=NEVER", false, {}},
    {"a1, to@x.org> NOTIFY=NEVER", false, {{"", "a1"}}},
    {"Ann <a1\xB0>x>", false, {}},  // a lead byte before it changes nothing
    {"a1\x1B[2J@x", false, {}},
    {"Ann <a1\t@x>", false, {}},
    {"a1\x7F@x", false, {}},
    // Everything else stays accepted as typed: a blank or "<" in an address,
    // an unbalanced quote in a name (written quoted), controls in a name
    // (written as encoded words).
    {"a b@c", true, {{"", "a b@c"}}},
    {"Ann <a<b@c>", true, {{"Ann", "a<b@c"}}},
    {"\"unbalanced <a@b>", true, {{"\"unbalanced", "a@b"}}},
    {"Ann\x1BLee <a@b>", true, {{"Ann\x1BLee", "a@b"}}},
};

TEST(ParseAddressList, KnownLists) {
  for (const ListCase& c : kListCases) {
    SCOPED_TRACE(c.text);
    RecipientList target;
    EXPECT_EQ(ParseAddressList(c.text, target), c.result);
    EXPECT_EQ(target, c.appended);
  }
}

TEST(ParseAddressList, AppendsAfterWhatTheListHolds) {
  RecipientList target{{"Old", "o1"}};
  EXPECT_TRUE(ParseAddressList("a1", target));
  EXPECT_EQ(target, (RecipientList{{"Old", "o1"}, {"", "a1"}}));
  EXPECT_FALSE(ParseAddressList("b2, <c3", target));
  EXPECT_EQ(target, (RecipientList{{"Old", "o1"}, {"", "a1"}, {"", "b2"}}));
}

TEST(ParseAddressList, KeepsGbkTextByteForByte) {
  const TextValue spaced = std::string(kWideSpace) + "a1" + kWideSpace;  // "　a1　"
  RecipientList target;
  ASSERT_TRUE(ParseAddressList(kChineseName + " <" + spaced + ">", target));
  EXPECT_EQ(target, (RecipientList{{kChineseName, spaced}}));
}

TEST(ParseAddressList, BracketIsFoundAfterADoubleByteCharacter) {
  // 0xB0 0x3C would be a "<" if the scan did not step over characters; it
  // is not valid GBK, but the bracket after it is still the first one.
  RecipientList target;
  ASSERT_TRUE(ParseAddressList("\xB0<x <a1>", target));
  EXPECT_EQ(target, (RecipientList{{"\xB0<x", "a1"}}));
}

TEST(ParseAddressList, FourByteCharactersStayWhole) {
  // "𠮷野家 <a1>,🎂 <b2>": the digits inside the four-byte forms (95 34 B2 35
  // and 94 39 BC 38) are no characters of their own.
  const TextValue yoshinoya = "\x95\x34\xB2\x35" "\xD2\xB0\xBC\xD2";
  const TextValue cake = "\x94\x39\xBC\x38";
  RecipientList target;
  ASSERT_TRUE(ParseAddressList(yoshinoya + " <a1>," + cake + " <b2>", target));
  EXPECT_EQ(target, (RecipientList{{yoshinoya, "a1"}, {cake, "b2"}}));
}

TEST(ParseMailbox, AddressFitsAPath) {
  // 256 octets with its angle brackets at most (RFC 5321, 4.5.3.1.3).
  const std::string longest = std::string(250, 'a') + "@x.y";
  MailAddress mailbox;
  EXPECT_TRUE(ParseMailbox("Ann <" + longest + ">", mailbox));
  EXPECT_EQ(mailbox.address, longest);
  EXPECT_FALSE(ParseMailbox("Ann <a" + longest + ">", mailbox));
  RecipientList target;
  EXPECT_FALSE(ParseAddressList("b@x.y, a" + longest, target));
  EXPECT_EQ(target, (RecipientList{{"", "b@x.y"}}));
}

struct MailboxCase {
  const char* text;
  bool result;
  MailAddress mailbox;
};

// Sender and reply-to texts are one mailbox each, never split.
const MailboxCase kMailboxCases[] = {
    {"", true, {"", ""}},
    {" \t\r\n ", true, {"", ""}},
    {"Ann <>", true, {"Ann", ""}},
    {"a1, b2", true, {"", "a1, b2"}},
    {"Ann <a1>; Bob <b2>", true, {"Ann", "a1"}},
    {"\tAnn Lee \r\n< a1 >\r\n", true, {"Ann Lee", "a1"}},
    {"Ann <a1", false, {}},
    {"a1\r\n", true, {"", "a1"}},
    {"a1\r\nDATA", false, {}},
    {"Ann\r\nX-Injected: 1 <a1>", false, {}},
    {"me@x.org> SMTPUTF8", false, {}},
};

// A NUL typed into an address ends nothing in the program's texts, but the
// server would read it inside the path.
TEST(ParseMailbox, NulInTheAddress) {
  MailAddress mailbox;
  EXPECT_FALSE(ParseMailbox(std::string_view("a1\0@x", 5), mailbox));
  EXPECT_FALSE(ParseMailbox(std::string_view("Ann <a1\0@x>", 11), mailbox));
  RecipientList target;
  EXPECT_FALSE(ParseAddressList(std::string_view("b2, a1\0@x", 9), target));
  EXPECT_EQ(target, (RecipientList{{"", "b2"}}));
  EXPECT_TRUE(ParseMailbox(std::string_view("A\0B <a1@x>", 10), mailbox));
  EXPECT_EQ(mailbox, (MailAddress{std::string("A\0B", 3), "a1@x"}));
}

TEST(ParseMailbox, SenderTexts) {
  for (const MailboxCase& c : kMailboxCases) {
    SCOPED_TRACE(c.text);
    MailAddress mailbox;
    ASSERT_EQ(ParseMailbox(c.text, mailbox), c.result);
    if (c.result) {
      EXPECT_EQ(mailbox, c.mailbox);
    }
  }
}

}  // namespace
}  // namespace smtp
