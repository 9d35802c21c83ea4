/*
 * Gives each labelled edit box a screen-reader name through the accessibility annotation service.
 * Annotate creates the service on its first call, sets the name property on each labelled box, and
 * records the boxes whose property took. Clear removes just those properties and releases the
 * service, and the destructor calls Clear.
 */
#include "accessible_names.h"

#include <string>

#include "window_design.h"

namespace {

// A design text as the wide text the annotation takes.
std::wstring WideText(std::u8string_view utf8) {
  const char* bytes = reinterpret_cast<const char*>(utf8.data());
  const int size = static_cast<int>(utf8.size());
  // The first call measures the wide length and the second fills it; an empty text or a failed
  // conversion measures 0 and gives an empty name.
  std::wstring wide(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, bytes, size, nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes, size, wide.data(), static_cast<int>(wide.size()));
  return wide;
}

}  // namespace

AccessibleNames::~AccessibleNames() { Clear(); }

void AccessibleNames::Annotate(const std::array<HWND, app::kControlCount>& controls) {
  // A service from an earlier call is reused; if it cannot be created, every box keeps its
  // standard name.
  if (services_ == nullptr &&
      FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                              reinterpret_cast<void**>(&services_))))
    return;
  for (const app::LabelledBox& labelled : app::kLabelledBoxes) {
    const auto index = static_cast<std::size_t>(labelled.box);
    const std::wstring name = WideText(app::AccessibleName(labelled));
    // Only boxes whose name was set are recorded, so Clear clears nothing it did not set.
    if (SUCCEEDED(services_->SetHwndPropStr(controls[index], OBJID_CLIENT, CHILDID_SELF, PROPID_ACC_NAME,
                                            name.c_str())))
      annotated_[index] = controls[index];
  }
}

void AccessibleNames::Clear() {
  if (services_ == nullptr) return;
  for (HWND& box : annotated_) {
    if (box != nullptr) services_->ClearHwndProps(box, OBJID_CLIENT, CHILDID_SELF, &PROPID_ACC_NAME, 1);
    box = nullptr;
  }
  services_->Release();
  services_ = nullptr;
}
