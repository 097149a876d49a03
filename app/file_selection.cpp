#include "app/file_selection.h"

#include <array>

namespace pixmill {

std::string BrowseFolderText;

namespace {

constexpr std::array<const char*, 7> kAcceptedExtensions = {"JPG", "BMP", "PNG", "PCX",
                                                            "PCD", "GIF", "TIF"};

std::string UpperAsciiOutsideDoubleBytes(const std::string& name) {
  std::string upper = name;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    const auto byte = static_cast<unsigned char>(upper[i]);
    if (platform::IsLeadByte(byte) && i + 1 < upper.size()) {
      ++i;  // its trail byte may look like a letter but is not one
    } else if (byte >= 'a' && byte <= 'z') {
      upper[i] = static_cast<char>(byte - 'a' + 'A');
    }
  }
  return upper;
}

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

}  // namespace

void FreeBrowseFolderText() { std::string().swap(BrowseFolderText); }

int HasSupportedExtension(const std::string& name) {
  const std::string upper = UpperAsciiOutsideDoubleBytes(name);
  const std::string last = upper.size() > 3 ? upper.substr(upper.size() - 3) : upper;
  for (const char* extension : kAcceptedExtensions) {
    if (last == extension) return 1;
  }
  return 0;
}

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
    host.ShowMessage(kUnsupportedFormatText, kUnsupportedFormatCaption);
  }
}

void ScanFolder(JobHost& host) {
  host.SetFolderText(host.ChooseFolder(kBrowseTitle, ""));
  std::string folder = host.FolderText();
  if (folder.empty()) {
    host.ShowMessage(kNoFolderText, kNoFolderCaption);
    return;
  }
  if (folder.back() != platform::kPathSeparator) {
    host.SetFolderText(folder + platform::kPathSeparator);
  }
  host.ClearItems();
  CurrentItemIndex = 0;
  folder = host.FolderText();
  const auto listing = platform::ListDirectory(folder);
  if (!listing) return;
  for (const std::string& name : TakeScanEntries(*listing)) host.AppendItem(folder + name);
}

}  // namespace pixmill
