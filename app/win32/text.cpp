/*
 * Converts UTF-8 to the ANSI code page by way of UTF-16. Each step first asks for the length, then
 * fills a string of that size. Empty input, input too long for an int and a failed conversion all
 * give an empty string.
 */
#include "app/win32/text.h"

#include <windows.h>

#include <climits>

namespace pixmill::win32 {

std::string Ansi(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  // Passing explicit lengths keeps a terminating zero out of the counts.
  const int length = static_cast<int>(utf8.size());
  const int wideLength = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (wideLength <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), wideLength);
  const int ansiLength =
      WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  if (ansiLength <= 0) return {};
  std::string ansi(static_cast<std::size_t>(ansiLength), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, ansi.data(), ansiLength, nullptr, nullptr);
  return ansi;
}

}  // namespace pixmill::win32
