#include "cli/wildcards.h"

#include <cctype>
#include <string_view>

#include "app/folder_listing.h"
#include "platform/path_text.h"

namespace pixmill::cli {

namespace {

// `text` cut into its characters of the code page, so that '?' takes a
// double-byte character whole and a trail byte never matches by itself.
std::vector<std::string_view> Characters(const std::string& text) {
  const std::vector<std::size_t> starts = platform::CharacterStarts(text);
  std::vector<std::string_view> characters;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
    characters.emplace_back(text.data() + starts[i], end - starts[i]);
  }
  return characters;
}

char FoldedAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameCharacter(std::string_view a, std::string_view b) {
  if (a.size() == 1 && b.size() == 1) return FoldedAscii(a[0]) == FoldedAscii(b[0]);
  return a == b;
}

// The usual greedy match with one step back to the last '*': linear in
// practice, and never exponential however many stars a pattern holds.
bool MatchesCharacters(const std::vector<std::string_view>& name,
                       const std::vector<std::string_view>& pattern) {
  std::size_t n = 0, p = 0;
  std::size_t starAt = std::string::npos, resumeAt = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == "*") {
      starAt = p++;
      resumeAt = n;
    } else if (p < pattern.size() && (pattern[p] == "?" || SameCharacter(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (starAt != std::string::npos) {
      p = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == "*") ++p;
  return p == pattern.size();
}

bool HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// The entries of the folder part `folder` of an input that match `pattern`,
// each as folder + name.
std::vector<std::string> MatchingEntries(const std::string& folder, const std::string& listed,
                                         const std::string& pattern) {
  std::vector<std::string> matches;
  const auto listing = ListInNameOrder(listed);
  if (!listing) return matches;
  for (const platform::DirectoryEntry& entry : *listing)
    if (MatchesWildcard(entry.name, pattern)) matches.push_back(folder + entry.name);
  return matches;
}

}  // namespace

bool MatchesWildcard(const std::string& name, const std::string& pattern) {
  if (MatchesCharacters(Characters(name), Characters(pattern))) return true;
  // "*.*" and "photo.*" take names without an extension too, as they
  // always have in a Windows console.
  const bool anyExtension = pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0;
  return anyExtension &&
         MatchesCharacters(Characters(name), Characters(pattern.substr(0, pattern.size() - 2)));
}

std::vector<std::string> ExpandWildcards(const std::vector<std::string>& inputs) {
  std::vector<std::string> expanded;
  for (const std::string& input : inputs) {
    std::string folder = platform::FolderOfPath(input);
    std::string pattern = platform::BaseName(input);
    std::vector<std::string> matches;
    if (HasWildcard(pattern) && !HasWildcard(folder)) {
      std::string listed = folder.empty() ? "." : folder;
#ifdef _WIN32
      // "C:*.jpg": the files of drive C's current folder, named "C:a.jpg".
      if (folder.empty() && pattern.size() > 2 && pattern[1] == ':' &&
          std::isalpha(static_cast<unsigned char>(pattern[0]))) {
        folder = pattern.substr(0, 2);
        pattern.erase(0, 2);
        listed = folder + ".";
      }
#endif
      matches = MatchingEntries(folder, listed, pattern);
    }
    if (matches.empty())
      expanded.push_back(input);
    else
      expanded.insert(expanded.end(), matches.begin(), matches.end());
  }
  return expanded;
}

std::string WindowsHelpNote() {
#ifdef _WIN32
  return "\n"
         "Windows: / and \\ both separate folders. A * or ? in the last part of a\n"
         "FILE (quoted or not) stands for the names there that match, in any letter\n"
         "case and in name order; *.* is every name; a FILE that matches nothing is\n"
         "taken as it is. Wildcards in folder parts or --files-from LISTs are not\n"
         "expanded. /? shows this text.\n";
#else
  return "";
#endif
}

}  // namespace pixmill::cli
