// The folder browser of file selection: the shell's own.
#pragma once

#include <string>

namespace pixmill {

// The folder chosen in the shell's folder browser opened at `initialFolder`
// (ANSI path bytes); the empty text when cancelled.
std::string BrowseForFolder(const std::string& title, const std::string& initialFolder);

}  // namespace pixmill
