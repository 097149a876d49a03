#include "app/win32/startup.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <string>

#include "app/output_folder.h"
#include "app/win32/controls.h"
#include "app/window_settings.h"
#include "app/win32/main_window.h"
#include "platform/platform.h"

namespace pixmill::win32 {

bool InitialiseFramework() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  const bool common = InitCommonControlsEx(&controls);
  // The folder browser's new dialog style needs an apartment thread.
  const bool com = SUCCEEDED(OleInitialize(nullptr));
  return common && com;
}

Language StartLanguage(const std::string& settingsFile) {
  const LanguageChoice choice =
      settingsFile.empty() ? LanguageChoice::System : LoadSettings(settingsFile).run.language;
  const bool chineseUser = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE;
  const Language language = ChosenLanguage(choice, chineseUser ? "zh" : "en");
  SetLanguage(language);
  SetThreadUILanguage(language == Language::Chinese ? MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED)
                                                    : MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  return language;
}

void WarnWhenRunFromTemporaryFolder(HWND owner) {
  if (RunningProgramPlace() != ProgramPlace::Temporary) return;
  const std::string folder = ChooseOutputFolder(WindowOutputBases(), FolderUse::Probe);
  const std::string text = std::string(UiText(TextId::TemporaryPlaceBefore)) + platform::WithoutTrailingSeparator(folder) +
                           UiText(TextId::TemporaryPlaceAfter);
  ShowMessageBox(owner, text, UiText(TextId::TemporaryPlaceCaption), MB_OK | MB_ICONWARNING);
}

}  // namespace pixmill::win32
