#pragma once
#include <windows.h>

#include <oleacc.h>

#include <array>

#include "controls.h"

// Names the edit boxes for screen readers by their labels' words, through the
// accessibility annotation service of oleacc. Without it a box's standard
// accessible object takes its name from the label before it in the z-order,
// and the controls are made from the last of the design to the first, so the
// subject box would be named "密码：". Needs COM initialised on the thread.
class AccessibleNames {
 public:
  AccessibleNames() = default;
  ~AccessibleNames();
  AccessibleNames(const AccessibleNames&) = delete;
  AccessibleNames& operator=(const AccessibleNames&) = delete;

  // Annotates every labelled box among controls (indexed by the control).
  // Where the service is missing the boxes keep their standard names.
  void Annotate(const std::array<HWND, app::kControlCount>& controls);
  // Removes the annotations; call while the boxes still exist.
  void Clear();

 private:
  IAccPropServices* services_ = nullptr;
  std::array<HWND, app::kControlCount> annotated_{};
};
