/*
 * Decides which folder converted images go into. OutputFolderBases gathers candidate base folders
 * in order of preference, and ChooseOutputFolder returns the output folder under the first one
 * that CanWriteInto accepts. Writability is tested by really creating and removing a small file.
 * On systems other than Windows, the XDG user-dirs file supplies one of the candidates.
 */
#include "app/output_folder.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/folder_listing.h"
#include "app/output_naming.h"
#include "engine/file_util.h"
#include "platform/platform.h"

namespace pixmill {

namespace {

constexpr char kProbeName[] = ".pixmill-write-probe-";
constexpr int kProbeAttempts = 64;

// A taken name moves on to the next number, so an existing file is never overwritten or removed;
// another failure ends the test at once, and so does running through all 64 names.
bool CreateAndRemoveProbe(const std::string& folder) {
  for (int n = 0; n < kProbeAttempts; ++n) {
    const std::string probe = folder + kProbeName + std::to_string(n);
    platform::NativeFile file = platform::kNoFile;
    const auto result = platform::CreateExclusiveFile(probe, file, /*hidden=*/true);
    if (result == platform::CreateResult::NameTaken) continue;
    if (result != platform::CreateResult::Created) return false;
    platform::CloseFile(file);
    platform::RemoveFile(probe);
    return true;
  }
  return false;
}

// Takes what lies between the first and the last quote. With no quote, or just one, the value
// comes back whole.
std::string Unquoted(std::string value) {
  const auto first = value.find('"');
  const auto last = value.rfind('"');
  if (first == std::string::npos || last == first) return value;
  return value.substr(first + 1, last - first - 1);
}

// A file that cannot be opened gives empty text, which ParseUserDirsPictures turns into no folder.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// getenv returns null for an unset variable, which must not reach std::string; unset and empty
// look the same to callers.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::string OutputFolderIn(const std::string& base) {
  // The name is UTF-8 here; the file system sees it in the process's code page.
  return platform::WithTrailingSeparator(base) + platform::FromUtf8(kOutputFolderName) +
         platform::kPathSeparator;
}

bool CanWriteInto(const std::string& base, FolderUse use) {
  const std::string folder = OutputFolderIn(base);
  // Something already there under that name settles the matter: a plain file rules the base out, a
  // directory still has to pass the probe.
  if (const auto entry = platform::FindEntry(folder)) {
    return entry->directory && CreateAndRemoveProbe(folder);
  }
  // Probing leaves nothing behind: a base that takes a file takes the
  // folder too.
  if (use == FolderUse::Probe) return CreateAndRemoveProbe(platform::WithTrailingSeparator(base));
  return platform::MakeDirectory(folder) && CreateAndRemoveProbe(folder);
}

std::string ChooseOutputFolder(const std::vector<std::string>& bases, FolderUse use) {
  std::string first;
  for (const std::string& base : bases) {
    if (base.empty()) continue;
    const std::string folder = OutputFolderIn(base);
    // Remembered as the fallback: when no base is writable the first non-empty one is still
    // returned, and the result is empty only if there was no such base.
    if (first.empty()) first = folder;
    if (CanWriteInto(base, use)) return folder;
  }
  return first;
}

std::optional<std::string> ParseUserDirsPictures(const std::string& text,
                                                 const std::string& home) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto start = line.find_first_not_of(" \t");
    // Blank lines and comment lines are skipped; the first line with the key decides the result,
    // whatever follows it.
    if (start == std::string::npos || line[start] == '#') continue;
    constexpr std::string_view key = "XDG_PICTURES_DIR=";
    if (line.compare(start, key.size(), key) != 0) continue;
    std::string value = Unquoted(line.substr(start + key.size()));
    // The 5 is the length of "$HOME": with home "/home/u", the value "$HOME/Pictures" becomes
    // "/home/u/Pictures".
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    value = platform::WithoutTrailingSeparators(value);
    // In user-dirs files a folder set to the home folder itself counts as disabled, so it is no
    // candidate.
    if (value.empty() || value == platform::WithoutTrailingSeparators(home)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::optional<std::string> XdgPicturesFolder() {
  const std::string home = HomeFolder();
  std::string config = Env("XDG_CONFIG_HOME");
  if (config.empty()) {
    if (home.empty()) return std::nullopt;
    config = home + "/.config";
  }
  return ParseUserDirsPictures(ReadWholeFile(config + "/user-dirs.dirs"), home);
}

std::string HomeFolder() {
#ifdef _WIN32
  // The user's profile; HOME, where set at all, is a ported tool's (or,
  // under Wine, the Unix home, which is no Windows path).
  const std::string profile = Env("USERPROFILE");
  return profile.empty() ? Env("HOME") : profile;
#else
  const std::string home = Env("HOME");
  return home.empty() ? Env("USERPROFILE") : home;
#endif
}

std::vector<std::string> OutputFolderBases(const std::string& toolkitPictures) {
  std::vector<std::string> bases = {platform::ProgramDirectory()};
#ifndef _WIN32
  // Windows has no XDG folders: its Pictures known folder is toolkitPictures.
  if (const auto pictures = XdgPicturesFolder()) bases.push_back(*pictures);
#endif
  bases.push_back(toolkitPictures);
  bases.push_back(HomeFolder());
  // Unknown folders arrive as empty strings and are dropped without changing the order of the
  // rest.
  std::erase(bases, std::string());
  return bases;
}

}  // namespace pixmill
