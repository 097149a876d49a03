// What a window remembers from one start to the next: the chosen format,
// the JPEG options, the run options (选项) and the folders its dialogs were
// last in. Both
// windows keep it in the same small INI text, read at start and written
// when a run starts and at exit; a missing, unreadable or corrupt file (or
// line) gives the defaults, never a failure.
#pragma once

#include <string>

#include "app/output_formats.h"
#include "app/run_options.h"

namespace pixmill {

struct WindowSettings {
  TargetFormat format = DeclaredDefault<TargetFormat>(OptionId::Format);
  int quality = DeclaredDefault<int>(OptionId::Quality);      // 品质条
  int smoothing = DeclaredDefault<int>(OptionId::Smoothing);  // 柔化条
  bool colour = DeclaredDefault<bool>(OptionId::Colour);      // 转换为彩色
  bool optimize = DeclaredDefault<bool>(OptionId::Optimize);  // 优化编码
  std::string fileFolder;  // where the open-file dialog was last (path bytes)
  std::string scanFolder;  // the folder last chosen in the folder browser
  RunOptions run;

  bool operator==(const WindowSettings&) const = default;
};

// The INI text of `settings`, in UTF-8 and saying so on its first line;
// values are path bytes with "\\", "\n" and "\r" escaped, so any folder
// name survives.
std::string SettingsText(const WindowSettings& settings);
// The settings of `text`: a key that is missing, unknown, or whose value is
// out of range or not understood keeps its default.
WindowSettings ParseSettings(const std::string& text);

// True when `text` is a settings text in UTF-8 (SettingsText's own mark).
bool IsUtf8Settings(const std::string& text);

// The file's settings; the defaults when it cannot be read. A file of an
// older version (in the system's code page, without the UTF-8 mark) is
// converted and, where that changed it, written back in UTF-8 at once.
WindowSettings LoadSettings(const std::string& path);
// Writes the file whole through a work file renamed over it, making its
// folders when missing; false when it could not be written.
bool SaveSettings(const std::string& path, const WindowSettings& settings);

}  // namespace pixmill
