/*
 * Decides where converted files go when the output folder has to be picked from several places.
 * OutputFolderBases lists the candidate bases in order of preference, and ChooseOutputFolder takes
 * the first whose output folder accepts a file, which it learns by creating one and removing it
 * again. On Windows, the program's own folder is a candidate only when it lies outside the
 * temporary folder and the local application data; elsewhere the pictures folder from the XDG
 * settings joins the list. SaveFolderCaption then words the result for the window.
 */
#include "app/output_folder.h"

#include <cstdlib>
#include <cstdio>
#include <sstream>

#include "app/folder_listing.h"
#include "app/output_naming.h"
#include "engine/file_util.h"
#include "platform/platform.h"

namespace pixmill {

namespace {

constexpr char kProbeName[] = ".pixmill-write-probe-";
constexpr int kProbeAttempts = 64;

// Tries a real file, since the outcome of creating one is what counts. The folder must end in a
// separator because the name is appended directly. A taken name leads to the next number, up to 64
// of them, so a file already there is neither overwritten nor removed; any other failure ends the
// search at once.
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

// Takes what lies between the first and the last quote, dropping anything outside them. A text
// with no quote, or with a single one, comes back unchanged.
std::string Unquoted(std::string value) {
  const auto first = value.find('"');
  const auto last = value.rfind('"');
  if (first == std::string::npos || last == first) return value;
  return value.substr(first + 1, last - first - 1);
}

// A file that can't be opened reads as empty, so for XdgPicturesFolder a missing settings file is
// the same as one without the entry.
std::string ReadWholeFile(const std::string& path) {
  std::string text;
  std::FILE* in = platform::OpenFileStream(path, "rb");
  if (!in) return text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
  std::fclose(in);
  return text;
}

std::string Env(const char* name) { return platform::EnvironmentText(name); }

// A path as LiesWithin compares it: without trailing separators, and on
// Windows with '/' as '\\' and ASCII letters in lower case. Only the bytes
// that start a character change: a trail byte of GBK may be a letter's.
std::string Comparable(const std::string& path) {
  std::string text = platform::WithoutTrailingSeparators(path);
#ifdef _WIN32
  for (std::size_t start : platform::CharacterStarts(text)) {
    char& c = text[start];
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
#endif
  return text;
}

}  // namespace

std::string OutputFolderIn(const std::string& base) {
  // The name is UTF-8 here; the file system sees it in the process's code page.
  return platform::WithTrailingSeparator(base) + platform::FromUtf8(kOutputFolderName) +
         platform::kPathSeparator;
}

bool CanWriteInto(const std::string& base, FolderUse use) {
  const std::string folder = OutputFolderIn(base);
  if (const auto entry = platform::FindEntry(folder)) {
    // Something with the folder's name that is not a directory rules the base out.
    return entry->directory && CreateAndRemoveProbe(folder);
  }
  // Probing leaves nothing behind: a base that takes a file takes the
  // folder too.
  if (use == FolderUse::Probe) return CreateAndRemoveProbe(platform::WithTrailingSeparator(base));
  return platform::MakeDirectory(folder) && CreateAndRemoveProbe(folder);
}

// If no base can be written to, the result is still the folder of the first base that is not
// empty, so callers must not take a path as proof that it is writable. It is empty only when there
// was no such base.
std::string ChooseOutputFolder(const std::vector<std::string>& bases, FolderUse use) {
  std::string first;
  for (const std::string& base : bases) {
    if (base.empty()) continue;
    const std::string folder = OutputFolderIn(base);
    if (first.empty()) first = folder;
    if (CanWriteInto(base, use)) return folder;
  }
  return first;
}

// The first line with the key decides; later ones are not looked at. With the home folder /home/u,
// the value "$HOME/Pictures" in quotes becomes /home/u/Pictures.
std::optional<std::string> ParseUserDirsPictures(const std::string& text,
                                                 const std::string& home) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    constexpr std::string_view key = "XDG_PICTURES_DIR=";
    if (line.compare(start, key.size(), key) != 0) continue;
    std::string value = Unquoted(line.substr(start + key.size()));
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    value = platform::WithoutTrailingSeparators(value);
    // The xdg-user-dirs convention for switching a folder off is to point it at the home folder,
    // so that value counts as no pictures folder.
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
    // The default the XDG base directory rules give when the variable is unset or empty.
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

bool LiesWithin(const std::string& path, const std::string& folder) {
  const std::string inner = Comparable(path), outer = Comparable(folder);
  // An empty folder would be a prefix of every path, so it contains none.
  if (outer.empty() || inner.compare(0, outer.size(), outer) != 0) return false;
  // The prefix must end where a name ends: /data/pic does not contain /data/pictures, but does
  // contain itself and /data/pic/a. If the folder still ends in a separator after trimming, the
  // prefix already stops at such a boundary.
  return inner.size() == outer.size() || inner[outer.size()] == platform::kPathSeparator ||
         platform::EndsWithSeparator(outer);
}

ProgramPlace PlaceOfProgram(const std::string& program, const std::string& temporary,
                            const std::string& localAppData) {
  // The temporary folder usually lies inside the local application data.
  if (LiesWithin(program, temporary)) return ProgramPlace::Temporary;
  if (LiesWithin(program, localAppData)) return ProgramPlace::UserPrograms;
  return ProgramPlace::Own;
}

ProgramPlace RunningProgramPlace() {
#ifdef _WIN32
  // Windows may give one folder in its short 8.3 form and another in its long form. LiesWithin
  // compares text only, so the paths are brought to the long form first; an empty one stays empty
  // and matches nothing.
  const auto full = [](const std::string& path) {
    return path.empty() ? path : platform::LongPathName(path);
  };
  return PlaceOfProgram(full(platform::ProgramDirectory()), full(platform::TempFolder()),
                        full(Env("LOCALAPPDATA")));
#else
  return ProgramPlace::Own;
#endif
}

// The order is the preference, as ChooseOutputFolder stops at the first base that works. Sources
// that yielded nothing are removed at the end, so the list may be short or even empty.
std::vector<std::string> OutputFolderBases(const std::string& toolkitPictures) {
  std::vector<std::string> bases;
#ifdef _WIN32
  if (RunningProgramPlace() == ProgramPlace::Own) bases.push_back(platform::ProgramDirectory());
#else
  bases.push_back(platform::ProgramDirectory());
#endif
#ifndef _WIN32
  // Windows has no XDG folders: its Pictures known folder is toolkitPictures.
  if (const auto pictures = XdgPicturesFolder()) bases.push_back(*pictures);
#endif
  bases.push_back(toolkitPictures);
  bases.push_back(HomeFolder());
  std::erase(bases, std::string());
  return bases;
}

std::string SaveFolderCaption(const std::string& saveFolder) {
  // Compares the text exactly, so the save folder must be in the form OutputFolderIn returns,
  // trailing separator included.
  if (saveFolder.empty() || saveFolder == OutputFolderIn(platform::ProgramDirectory()))
    return platform::FromUtf8(UiText(TextId::SaveFolderBesideProgram));
  return platform::FromUtf8(UiText(TextId::SaveFolderLead)) + platform::WithoutTrailingSeparator(saveFolder) +
         platform::FromUtf8(UiText(TextId::SaveFolderTail));
}

}  // namespace pixmill
