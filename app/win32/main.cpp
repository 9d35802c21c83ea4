// Start-up of the Windows program: the program's folder becomes the current
// directory, the window is made and filled, and the message loop runs.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "commands.h"
#include "main_window.h"
#include "program_folder.h"
#include "settings_file.h"

namespace {

// COM on the window's thread for as long as the window lives: the edit boxes'
// accessible names are annotated through a COM service.
class ComApartment {
 public:
  ComApartment() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComApartment() {
    if (initialised_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialised_;
};

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  platform::EnterProgramFolder();
  const ComApartment com;
  // The manifest asks for version 6 of the common controls, which draw the
  // controls in the system's visual style once the library is initialised.
  INITCOMMONCONTROLSEX commonControls{sizeof commonControls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&commonControls);

  MainWindow window({app::LoadSettings, app::SaveSettings, app::OnConnectClicked,
                     app::OnSendClicked});
  if (!window.Create(instance)) {
    MessageBoxW(nullptr, L"载入启动窗口失败", L"信息：", MB_OK | MB_ICONERROR | MB_TASKMODAL);
    return -1;
  }
  window.Start();
  window.RunMessageLoop();
  return 0;
}
