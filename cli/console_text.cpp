/*
 * Gives the program its arguments and text output through one pair of functions, built on UTF-16
 * calls for Windows and on plain bytes elsewhere.
 */
#include "cli/console_text.h"

#ifdef _WIN32
#include <windows.h>

#include <io.h>

#include "platform/win32_text.h"
#endif

namespace pixmill::cli {

#ifdef _WIN32

std::vector<std::string> ProgramArguments(int, char**) { return platform::CommandLineArguments(); }

bool WriteText(std::FILE* stream, std::string_view text) {
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, so its failure picks out files and pipes;
  // the mode itself goes unused.
  if (h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode))
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  // What the stream still holds goes first, so the order stays.
  std::fflush(stream);
  const std::wstring wide = platform::Wide(std::string(text));
  DWORD written = 0;
  return wide.empty() ||
         ::WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0;
}

#else

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // With argc 1 the range is empty, and so is the list.
  return std::vector<std::string>(argv + 1, argv + argc);
}

bool WriteText(std::FILE* stream, std::string_view text) {
  // True may mean only that the stream buffered the bytes; a full disk can first show at the
  // Reporter's fflush.
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

#endif

}  // namespace pixmill::cli
