// pixmill-convert's wildcards. A Windows shell hands `*.jpg` to the program
// as it was typed, and Windows programs expand it themselves; the C
// runtimes' own expansion differs from one runtime to the next, so the
// program does it here, by one rule (main() applies it on Windows only).
#pragma once

#include <string>
#include <vector>

namespace pixmill::cli {

// True when `name` matches `pattern`: '*' any run of characters, '?' one
// character (a double-byte character of the code page is one), the rest
// itself with ASCII letters in either case; a trailing ".*" also matches
// where the name ends, so "*.*" is every name and "photo.*" takes "photo".
bool MatchesWildcard(const std::string& name, const std::string& pattern);

// Each input with '*' or '?' in its last path component replaced by the
// entries of its folder that match, in the folder listing's name order,
// each written as the folder part of the input as typed + its name. An
// input that matches nothing, whose folder cannot be listed, or whose
// wildcards stand in a folder part, stays as it is. Quoting cannot be seen
// here (the runtime has already taken the quotes away) and would change
// nothing: no Windows name holds '*' or '?'.
std::vector<std::string> ExpandWildcards(const std::vector<std::string>& inputs);

// The lines --help adds on Windows about these rules; empty elsewhere.
std::string WindowsHelpNote();

}  // namespace pixmill::cli
