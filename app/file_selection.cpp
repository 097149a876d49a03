#include "app/file_selection.h"

#include <filesystem>
#include <system_error>

#include "app/folder_listing.h"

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

bool PassesNameRules(const std::string& name) {
  if (name == "." || name == "..") return false;
  // Case-sensitive on purpose: photo1.BMP is kept.
  if (EndsWith(name, "1.bmp")) return false;
  return HasSupportedExtension(name) == 1;
}

// `folder` ends in a separator; a folder that cannot be searched adds
// nothing. With `subfolders`, each sub-folder's files follow, in name
// order, sub-folders of those after them; links to folders are not
// followed, so a loop of links cannot make the scan endless.
void CollectScannedFiles(const std::string& folder, std::vector<std::string>& paths,
                         bool subfolders = false) {
  const auto listing = ListInNameOrder(folder);
  if (!listing) return;
  for (const std::string& name : TakeScanEntries(*listing)) paths.push_back(folder + name);
  if (!subfolders) return;
  for (const platform::DirectoryEntry& entry : *listing) {
    if (!entry.attributes.directory || entry.attributes.link) continue;
    if (entry.name == "." || entry.name == "..") continue;
    CollectScannedFiles(folder + entry.name + platform::kPathSeparator, paths, true);
  }
}

}  // namespace

void FreeBrowseFolderText() { std::string().swap(BrowseFolderText); }

std::vector<std::string> TakeScanEntries(const std::vector<platform::DirectoryEntry>& entries) {
  std::vector<std::string> names;
  bool firstTaken = false;
  for (const auto& entry : entries) {
    // Folders are passed over until the first other entry, which is taken
    // whatever its attributes; after it, any entry with one of the four
    // attributes is taken, a folder too.
    const bool take = firstTaken ? HasScanAttribute(entry.attributes) : !entry.attributes.directory;
    if (!take) continue;
    firstTaken = true;
    if (PassesNameRules(entry.name)) names.push_back(entry.name);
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
  CollectScannedFiles(host.FolderText(), paths, host.ChosenRunOptions().subfolders);
  host.AppendItems(paths);
}

void AddPaths(JobHost& host, const std::vector<std::string>& paths) {
  bool onlyUnsupportedFiles = !paths.empty();
  std::vector<std::string> listed;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    const auto entry = platform::FindEntry(path);
    if (entry && entry->directory) {
      onlyUnsupportedFiles = false;
      CollectScannedFiles(platform::WithTrailingSeparator(path), listed);
    } else if (HasSupportedExtension(path)) {
      onlyUnsupportedFiles = false;
      listed.push_back(path);
    }
  }
  if (!listed.empty()) host.AppendItems(listed);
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
