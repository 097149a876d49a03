// The folder browser of file selection: the shell's own, with a callback
// that selects the initial folder and shows the selected path.
#include "app/win32/folder_dialog.h"

#include <windows.h>
#include <shlobj.h>

#include "app/file_selection.h"
#include "platform/platform.h"

namespace pixmill {

namespace {

int CALLBACK BrowseCallback(HWND browser, UINT message, LPARAM parameter, LPARAM) {
  if (message == BFFM_INITIALIZED) {
    SendMessageA(browser, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(BrowseFolderText.c_str()));
  } else if (message == BFFM_SELCHANGED) {
    // SHGetPathFromIDListA writes up to MAX_PATH bytes, whatever the buffer.
    char path[MAX_PATH] = "";
    if (SHGetPathFromIDListA(reinterpret_cast<PCIDLIST_ABSOLUTE>(parameter), path)) {
      SendMessageA(browser, BFFM_SETSTATUSTEXTA, 0, reinterpret_cast<LPARAM>(path));
    }
  }
  return 0;
}

}  // namespace

std::string BrowseForFolder(const std::string& title, const std::string& initialFolder) {
  const std::string shownTitle = platform::FromUtf8(title);
  BROWSEINFOA browse{};
  browse.lpszTitle = shownTitle.c_str();
  // The resizable dialog with an edit box, so a path can be typed or
  // pasted instead of clicked down the tree.
  browse.ulFlags = BIF_NEWDIALOGSTYLE | BIF_EDITBOX | BIF_RETURNONLYFSDIRS;
  browse.lpfn = BrowseCallback;
  BrowseFolderText = initialFolder;
  const PIDLIST_ABSOLUTE chosen = SHBrowseForFolderA(&browse);
  if (!chosen) return {};
  char path[512] = "";
  const bool hasPath = SHGetPathFromIDListA(chosen, path);
  CoTaskMemFree(chosen);
  return hasPath ? std::string(path) : std::string();
}

}  // namespace pixmill
