// Texts at the Windows boundary. Inside the programs every text and path is
// UTF-8, on every system locale; the Windows calls take UTF-16, so each one
// converts here, on the way in and on the way out.
#pragma once

#ifdef _WIN32

#include <string>
#include <vector>

namespace pixmill::platform {

// `utf8` as UTF-16. A malformed byte becomes U+FFFD.
std::wstring Wide(const std::string& utf8);

// UTF-16 as UTF-8. A lone surrogate becomes U+FFFD.
std::string Utf8(const wchar_t* wide, std::size_t length);
std::string Utf8(const std::wstring& wide);
// A NUL-ended text (nullptr gives the empty text).
std::string Utf8(const wchar_t* wide);

// `path` as the file calls take it: UTF-16, and when it is too long for the
// classic limit (MAX_PATH, less room for a folder's 8.3 names) made full and
// given the "\\?\" prefix, which lifts the limit on any Windows. Device
// names ("\\.\") and prefixed paths are left as they are.
std::wstring SystemPath(const std::string& path);

// The arguments after the program's name, from the UTF-16 command line
// (GetCommandLineW, split as CommandLineToArgvW splits it).
std::vector<std::string> CommandLineArguments();

}  // namespace pixmill::platform

#endif
