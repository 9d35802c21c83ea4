/*
 * Converts UTF-8 text to GB18030 bytes with iconv; it returns the empty text when iconv cannot
 * open the conversion or the input does not convert fully.
 */
#include "gb18030_text.h"

#include <iconv.h>

namespace test_support {

TextValue Gb18030(std::u8string_view text) {
  const iconv_t cd = iconv_open("GB18030", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  TextValue out(text.size() * 2, '\0');  // no character grows more than twofold
  char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
  std::size_t inLeft = text.size();
  char* to = out.data();
  std::size_t toLeft = out.size();
  const bool converted = iconv(cd, &in, &inLeft, &to, &toLeft) == 0;
  iconv_close(cd);
  // toLeft is the unused room, so this trims the buffer to the bytes written.
  out.resize(out.size() - toLeft);
  return converted ? out : TextValue();
}

}  // namespace test_support
