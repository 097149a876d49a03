// The options dialog 选项 of the Win32 window: a native modal dialog of
// standard controls, built from the core's control table, with the shell's
// folder browser and the system's colour dialog.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "app/run_options.h"
#include "app/window_description.h"

namespace pixmill::win32 {

// Shows the dialog modally over `owner`; the new options after 确定,
// nothing after 取消. `services`: the folder browser (ANSI paths) and the
// colour dialog (empty: ChooseColorW).
std::optional<RunOptions> EditRunOptions(HWND owner, const RunOptions& options,
                                         const WindowServices& services);

// The dialog while it is open (nullptr otherwise), and its control of the
// table's `name`: for tests, which act on it from a timer of the UI thread.
HWND OpenOptionsDialog();
HWND OptionsDialogControl(HWND dialog, const std::string& name);

}  // namespace pixmill::win32
