// The folder browser of file selection, as a Qt dialog.
#pragma once

#include <string>

namespace pixmill {

// The folder chosen in a folder dialog opened at `initialFolder`; the empty
// text when cancelled. Needs a running QApplication.
std::string BrowseForFolder(const std::string& title, const std::string& initialFolder);

}  // namespace pixmill
