// The window's texts: written as UTF-8 in the sources, shown through the
// narrow (A) functions, which take the system's ANSI code page (GBK on a
// Chinese Windows).
#pragma once

#include <string>
#include <string_view>

namespace pixmill::win32 {

// `utf8` in the ANSI code page; characters it cannot hold become '?'.
std::string Ansi(std::string_view utf8);

}  // namespace pixmill::win32
