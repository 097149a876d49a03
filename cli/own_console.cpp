#include "cli/own_console.h"

#include <cstdio>

#ifdef _WIN32
#include <conio.h>
#include <windows.h>
#endif

#include "platform/platform.h"

namespace pixmill::cli {

#ifdef _WIN32

bool HasConsoleOfItsOwn() {
  DWORD processes[2];
  return ::GetConsoleProcessList(processes, 2) == 1;
}

void WaitForKeyToClose() {
  const bool chinese = PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_CHINESE;
  // The texts are UTF-8 here; the console shows the ANSI code page's.
  std::fputs(platform::FromUtf8(chinese ? "\n按任意键关闭此窗口。\n" : "\nPress any key to close.\n").c_str(),
             stdout);
  std::fflush(stdout);
  ::_getch();
}

#else

bool HasConsoleOfItsOwn() { return false; }

void WaitForKeyToClose() {}

#endif

}  // namespace pixmill::cli
