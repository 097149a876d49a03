// The options dialog 选项 of the Win32 window: a native modal dialog of
// standard controls, built from the core's control table, with the shell's
// folder browser and the system's colour dialog.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "app/run_options.h"

namespace pixmill::win32 {

struct OptionsDialogServices {
  // The folder browser (ANSI paths); the empty text when cancelled.
  std::function<std::string(const std::string& title, const std::string& initial)> chooseFolder;
  // The colour dialog; nothing when cancelled. Empty: ChooseColorW.
  std::function<std::optional<BackgroundColor>(const BackgroundColor& initial)> chooseColour;
};

// Shows the dialog modally over `owner`; the new options after 确定,
// nothing after 取消.
std::optional<RunOptions> EditRunOptions(HWND owner, const RunOptions& options,
                                         const OptionsDialogServices& services);

// The dialog while it is open (nullptr otherwise), and its control of the
// table's `name`: for tests, which act on it from a timer of the UI thread.
HWND OpenOptionsDialog();
HWND OptionsDialogControl(HWND dialog, const std::string& name);

}  // namespace pixmill::win32
