// pixmill-convert's texts on Windows. Its texts are UTF-8 (paths included):
// arguments are read in UTF-16 and converted, and what it prints goes to a
// console as UTF-16 (WriteConsoleW: right in any console code page) and to
// a file or a pipe as the UTF-8 bytes, whatever the system's code page, so
// a script reads every name as the file system holds it. Elsewhere the
// arguments and the bytes are the program's own.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace pixmill::cli {

// The arguments after the program's name: on Windows from the UTF-16
// command line (GetCommandLineW, split by CommandLineToArgvW), else argv.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Writes `text` to `stream`: a console gets it in UTF-16, anything else the
// bytes. False when the write failed.
bool WriteText(std::FILE* stream, std::string_view text);

}  // namespace pixmill::cli
