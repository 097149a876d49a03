// The folder browser of file selection: the shell's own, with a callback
// that selects the initial folder and shows the selected path.
#include "app/win32/folder_dialog.h"

#include <windows.h>
#include <shlobj.h>

#include "app/file_selection.h"
#include "platform/platform.h"
#include "platform/win32_text.h"

namespace pixmill {

namespace {

int CALLBACK BrowseCallback(HWND browser, UINT message, LPARAM parameter, LPARAM) {
  if (message == BFFM_INITIALIZED) {
    const std::wstring initial = platform::Wide(BrowseFolderText);
    SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(initial.c_str()));
  } else if (message == BFFM_SELCHANGED) {
    // SHGetPathFromIDListW writes up to MAX_PATH characters, whatever the buffer.
    wchar_t path[MAX_PATH] = L"";
    if (SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(parameter), path)) {
      SendMessageW(browser, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(path));
    }
  }
  return 0;
}

}  // namespace

std::string BrowseForFolder(const std::string& title, const std::string& initialFolder) {
  const std::wstring shownTitle = platform::Wide(title);
  BROWSEINFOW browse{};
  browse.lpszTitle = shownTitle.c_str();
  // The resizable dialog with an edit box, so a path can be typed or
  // pasted instead of clicked down the tree.
  browse.ulFlags = BIF_NEWDIALOGSTYLE | BIF_EDITBOX | BIF_RETURNONLYFSDIRS;
  browse.lpfn = BrowseCallback;
  BrowseFolderText = initialFolder;
  const PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&browse);
  if (!chosen) return {};
  // The long form takes a folder past MAX_PATH.
  std::wstring path(32768, L'\0');
  const bool hasPath = SHGetPathFromIDListEx(chosen, path.data(), static_cast<DWORD>(path.size()), GPFIDL_DEFAULT);
  CoTaskMemFree(chosen);
  return hasPath ? platform::Utf8(path.c_str()) : std::string();
}

}  // namespace pixmill
