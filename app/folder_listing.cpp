/*
 * Reads a folder through the platform layer and sorts what came back by name, giving both kinds of
 * folder argument the same order. A listing that is nullopt passes through the sort untouched, so
 * callers can tell it from an empty folder.
 */
#include "app/folder_listing.h"

#include <algorithm>

namespace pixmill {

namespace {

// Does not depend on the locale, as std::tolower would; bytes from 0x80 up stay as they are.
unsigned char FoldAscii(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

}  // namespace

bool NameOrderLess(const std::string& a, const std::string& b) {
  const auto folded = [](char x, char y) {
    return FoldAscii(static_cast<unsigned char>(x)) < FoldAscii(static_cast<unsigned char>(y));
  };
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), folded)) return true;
  // B.png against a.png ends here as false. Only names that fold to the same bytes get past both
  // passes.
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), folded)) return false;
  // std::string compares as unsigned bytes (char_traits<char>::lt).
  return a < b;
}

namespace {

std::optional<std::vector<platform::DirectoryEntry>> SortedByName(
    std::optional<std::vector<platform::DirectoryEntry>> listing) {
  if (listing) {
    std::sort(listing->begin(), listing->end(),
              [](const auto& x, const auto& y) { return NameOrderLess(x.name, y.name); });
  }
  return listing;
}

}  // namespace

std::optional<std::vector<platform::DirectoryEntry>> ListInNameOrder(const std::string& folder) {
  return SortedByName(platform::ListDirectory(folder));
}

std::optional<std::vector<platform::DirectoryEntry>> ListInNameOrder(const platform::FolderRef& folder) {
  return SortedByName(platform::ListFolderIn(folder));
}

}  // namespace pixmill
