#include "app/file_selection.h"

#include <filesystem>
#include <system_error>

#include "app/folder_listing.h"
#include "app/texts.h"

namespace pixmill {

std::string BrowseFolderText;

namespace {

bool HasScanAttribute(const platform::EntryAttributes& a) {
  return a.readOnly || a.hidden || a.system || a.archive;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

enum class NameVerdict { Taken, NameRule, NotImage, NoName };

NameVerdict JudgeName(const std::string& name) {
  if (name == "." || name == "..") return NameVerdict::NoName;
  if (HasSupportedExtension(name) != 1) return NameVerdict::NotImage;
  // Case-sensitive on purpose: photo1.BMP is kept.
  if (EndsWith(name, "1.bmp")) return NameVerdict::NameRule;
  return NameVerdict::Taken;
}

// How many sub-folders a scan looks into only to count what it leaves out:
// a folder as large as a whole disk is not walked through for a note.
constexpr int kCountedSubfolders = 2000;

bool IsSubfolder(const platform::DirectoryEntry& entry) {
  return entry.attributes.directory && !entry.attributes.link && entry.name != "." && entry.name != "..";
}

// `folder` ends in a separator; a folder that cannot be searched adds
// nothing. With `subfolders`, each sub-folder's files follow, in name
// order, sub-folders of those after them; links to folders are not
// followed, so a loop of links cannot make the scan endless. `budget`
// counts the sub-folders still to be looked into (nullptr: no end).
void CollectScannedFiles(const std::string& folder, std::vector<std::string>& paths,
                         bool subfolders = false, ScanCounts* counts = nullptr, int* budget = nullptr) {
  const auto listing = ListInNameOrder(folder);
  if (!listing) return;
  for (const std::string& name : TakeScanEntries(*listing, counts)) paths.push_back(folder + name);
  if (!subfolders) return;
  for (const platform::DirectoryEntry& entry : *listing) {
    if (!IsSubfolder(entry)) continue;
    if (budget && (*budget)-- <= 0) return;
    CollectScannedFiles(folder + entry.name + platform::kPathSeparator, paths, true, counts, budget);
  }
}

// The files the scan of `folder` would have taken from its sub-folders.
void CountSubfolderFiles(const std::string& folder, ScanCounts& counts) {
  const auto listing = ListInNameOrder(folder);
  if (!listing) return;
  int budget = kCountedSubfolders;
  std::vector<std::string> below;
  for (const platform::DirectoryEntry& entry : *listing) {
    if (!IsSubfolder(entry)) continue;
    if (budget-- <= 0) break;
    CollectScannedFiles(folder + entry.name + platform::kPathSeparator, below, true, nullptr, &budget);
  }
  counts.inSubfolders += static_cast<int>(below.size());
  if (budget < 0) counts.subfoldersPartly = true;
}

// A folder's files by the scan's rules, and what it left out; the files of
// its sub-folders are counted only where 包含子文件夹 would list them.
enum class Subfolders { Listed, LeftOutByOption, LeftOut };
void ScanInto(const std::string& folder, Subfolders subfolders, std::vector<std::string>& paths,
              ScanCounts& counts) {
  const std::size_t before = paths.size();
  CollectScannedFiles(folder, paths, subfolders == Subfolders::Listed, &counts);
  counts.listed += static_cast<int>(paths.size() - before);
  if (subfolders == Subfolders::LeftOutByOption) CountSubfolderFiles(folder, counts);
}

}  // namespace

void FreeBrowseFolderText() { std::string().swap(BrowseFolderText); }

std::string ScanNoteText(const ScanCounts& c) {
  const auto count = [](TextId id, int n) { return UiTextWith(id, {std::to_string(n)}); };
  const std::string comma = UiText(TextId::Separator);
  std::string text = count(TextId::ScanListed, c.listed);
  if (c.inSubfolders > 0 || c.subfoldersPartly)
    text += comma + count(c.subfoldersPartly ? TextId::ScanInSubfoldersPartly : TextId::ScanInSubfolders, c.inSubfolders);
  if (c.nameRule > 0) text += comma + count(TextId::ScanNameRule, c.nameRule);
  if (c.notImages > 0) text += comma + count(TextId::ScanNotImages, c.notImages);
  return text;
}

std::vector<std::string> TakeScanEntries(const std::vector<platform::DirectoryEntry>& entries,
                                         ScanCounts* counts) {
  std::vector<std::string> names;
  bool firstTaken = false;
  for (const auto& entry : entries) {
    // Folders are passed over until the first other entry, which is taken
    // whatever its attributes; after it, any entry with one of the four
    // attributes is taken, a folder too.
    const bool take = firstTaken ? HasScanAttribute(entry.attributes) : !entry.attributes.directory;
    if (!take) continue;
    firstTaken = true;
    const NameVerdict verdict = JudgeName(entry.name);
    if (verdict == NameVerdict::Taken) names.push_back(entry.name);
    if (!counts || entry.attributes.directory) continue;
    if (verdict == NameVerdict::NameRule) ++counts->nameRule;
    if (verdict == NameVerdict::NotImage) ++counts->notImages;
  }
  return names;
}

void AddSingleFile(JobHost& host) {
  const std::optional<std::string> chosen = host.ChooseSourceFile();
  if (!chosen || chosen->empty()) return;
  if (HasSupportedExtension(*chosen)) {
    host.AppendItem(*chosen);
  } else {
    host.ShowMessage(UiText(TextId::UnsupportedFormat), UiText(TextId::UnsupportedFormatCaption));
  }
}

void ScanFolder(JobHost& host) {
  host.SetFolderText(host.ChooseFolder(UiText(TextId::BrowseTitle), ""));
  std::string folder = host.FolderText();
  if (folder.empty()) {
    host.ShowMessage(UiText(TextId::NoFolder), UiText(TextId::NoFolderCaption));
    return;
  }
  // The last byte decides here, a trail byte equal to the separator too.
  if (const std::string withSeparator = platform::WithTrailingSeparatorByte(folder);
      withSeparator != folder)
    host.SetFolderText(withSeparator);
  host.ClearItems();
  CurrentItemIndex = 0;
  std::vector<std::string> paths;
  ScanCounts counts;
  ScanInto(host.FolderText(),
           host.ChosenRunOptions().subfolders ? Subfolders::Listed : Subfolders::LeftOutByOption, paths,
           counts);
  host.AppendItems(paths);
  host.ShowScanNote(ScanNoteText(counts));
}

void AddPaths(JobHost& host, const std::vector<std::string>& paths) {
  bool onlyUnsupportedFiles = !paths.empty();
  std::vector<std::string> listed;
  ScanCounts counts;
  bool anyFolder = false;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    const auto entry = platform::FindEntry(path);
    if (entry && entry->directory) {
      onlyUnsupportedFiles = false;
      anyFolder = true;
      // A drop takes a folder's own files whatever the option says.
      ScanInto(platform::WithTrailingSeparator(path), Subfolders::LeftOut, listed, counts);
    } else if (HasSupportedExtension(path)) {
      onlyUnsupportedFiles = false;
      listed.push_back(path);
      ++counts.listed;
    }
  }
  if (!listed.empty()) host.AppendItems(listed);
  if (anyFolder) host.ShowScanNote(ScanNoteText(counts));
  if (onlyUnsupportedFiles) host.ShowMessage(UiText(TextId::UnsupportedFormat), UiText(TextId::UnsupportedFormatCaption));
}

std::vector<std::string> CommandLinePaths(const std::vector<std::string>& arguments) {
  std::vector<std::string> paths;
  const std::string here = platform::CurrentFolder();
  for (const std::string& argument : arguments) {
    if (argument.empty()) continue;
    const bool relative = !std::filesystem::path(argument).is_absolute();
    paths.push_back(relative && !here.empty() ? platform::JoinPath(here, argument) : argument);
  }
  return paths;
}

}  // namespace pixmill
