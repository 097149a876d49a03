#include "cli/own_console.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string_view>
#endif

namespace pixmill::cli {

#ifdef _WIN32

bool HasConsoleOfItsOwn() {
  DWORD processes[2];
  return ::GetConsoleProcessList(processes, 2) == 1;
}

void WaitForKeyToClose() {
  const bool chinese = PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_CHINESE;
  const std::wstring_view prompt = chinese ? L"\n按任意键关闭此窗口。\n" : L"\nPress any key to close.\n";
  std::fflush(stdout);
  // In UTF-16: a new console's code page need not be the ANSI one.
  DWORD written = 0;
  ::WriteConsoleW(::GetStdHandle(STD_OUTPUT_HANDLE), prompt.data(), static_cast<DWORD>(prompt.size()),
                  &written, nullptr);
  // The console's own input, whatever standard input is; a read that fails
  // (a console without input) waits no longer, as no key could come.
  const HANDLE input = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                     nullptr);
  if (input == INVALID_HANDLE_VALUE) return;
  const std::unique_ptr<void, decltype(&::CloseHandle)> owned(input, ::CloseHandle);
  ::FlushConsoleInputBuffer(input);
  for (;;) {
    INPUT_RECORD record;
    DWORD read = 0;
    if (!::ReadConsoleInputW(input, &record, 1, &read) || read == 0) return;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
  }
}

#else

bool HasConsoleOfItsOwn() { return false; }

void WaitForKeyToClose() {}

#endif

}  // namespace pixmill::cli
