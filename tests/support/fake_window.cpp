/*
 * Keeps a window's edit texts and disabled flags in memory, in arrays indexed by the control's
 * enum value. Each message box shown is recorded with its text, style and optional caption and
 * passed to the onMessageBox hook. A Yes/No box is answered according to answerYes; every other
 * style returns 0.
 */
#include "fake_window.h"

namespace {

std::size_t Index(app::Control control) { return static_cast<std::size_t>(control); }

}  // namespace

// Only this control starts with a text; every other control starts with the default TextValue.
FakeWindow::FakeWindow() { texts_[Index(app::Control::编辑框_smtp端口)] = "25"; }

TextValue FakeWindow::GetText(app::Control editBox) const { return texts_[Index(editBox)]; }

void FakeWindow::SetText(app::Control editBox, std::string_view text) {
  texts_[Index(editBox)] = TextValue(text);
}

int FakeWindow::IsDisabled(app::Control control) const { return disabled_[Index(control)] ? 1 : 0; }

void FakeWindow::SetDisabled(app::Control control, bool disabled) { disabled_[Index(control)] = disabled; }

int FakeWindow::ShowMessageBox(std::string_view text, unsigned style,
                               std::optional<std::string_view> caption) {
  // The caption stays empty unless one is given, so recorded boxes tell a missing caption apart
  // from an empty one.
  ShownBox box{TextValue(text), style, std::nullopt};
  if (caption) box.caption = TextValue(*caption);
  messageBoxes_.push_back(box);
  // The hook gets its own copy: it may show further boxes.
  if (onMessageBox) onMessageBox(box);
  // The results of MessageBox counted from IDOK: 5 Yes, 6 No.
  constexpr unsigned kYesNo = 4;
  // The low four bits of style select the buttons; only the Yes/No set is answered, so any other
  // style returns 0.
  if ((style & 0xF) == kYesNo) return answerYes ? 5 : 6;
  return 0;
}

std::vector<TextValue> FakeWindow::MessageTexts() const {
  std::vector<TextValue> texts;
  for (const ShownBox& box : messageBoxes_) texts.push_back(box.text);
  return texts;
}
