/*
 * Splits a path into characters under the active code page and builds the separator, folder and
 * name rules on those character starts. The scan runs from the front because, in a double-byte
 * text, a byte equal to a separator may be the second half of a character, which only the bytes
 * before it reveal. The one state kept is the code page override, read afresh at each query, so
 * changing it affects later calls at once.
 */
#include "platform/path_text.h"

#include <atomic>

#include "platform/system_code_page.h"

namespace pixmill::platform {

namespace {

// A CodePage value as an int, or -1 while detection applies; atomic, so one thread may set it
// while others read it.
std::atomic<int> codePageOverride{-1};

std::optional<CodePage> CodePageOverride() {
  const int forced = codePageOverride.load();
  if (forced < 0) return std::nullopt;
  return static_cast<CodePage>(forced);
}

#ifdef _WIN32
// A "C:", "C:\" or "C:/" root, which keeps its separator.
bool IsDriveRoot(const std::string& path) {
  return (path.size() == 2 || path.size() == 3) && path[1] == ':' &&
         (path.size() == 2 || IsSeparator(path[2]));
}
#endif

}  // namespace

CodePage ActiveCodePage() { return CodePageOverride().value_or(DetectedCodePage()); }

void SetCodePageOverride(std::optional<CodePage> page) {
  codePageOverride.store(page ? static_cast<int>(*page) : -1);
}

bool IsLeadByte(unsigned char byte) {
  // An override decides alone: when it is Utf8 or SingleByte no byte is a lead byte, whatever the
  // system would say.
  if (const auto forced = CodePageOverride()) return *forced == CodePage::Gbk && IsGbkLeadByte(byte);
  return IsSystemLeadByte(byte);
}

namespace {

constexpr bool IsUtf8Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// UTF-8: a character is its first byte and the continuation bytes after it
// (a stray continuation byte at the start stands alone).
std::vector<std::size_t> Utf8CharacterStarts(const std::string& text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i == 0 || !IsUtf8Continuation(static_cast<unsigned char>(text[i]))) starts.push_back(i);
  return starts;
}

}  // namespace

std::vector<std::size_t> CharacterStarts(const std::string& text) {
  if (ActiveCodePage() == CodePage::Utf8) return Utf8CharacterStarts(text);
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    starts.push_back(i);
    // Steps over the trail byte so it is never taken for a character. A lead byte that ends the
    // text has no partner and stands alone.
    if (IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ++i;
  }
  return starts;
}

bool EndsWithSeparator(const std::string& text) {
  return !text.empty() && IsSeparator(text.back()) && EndsWithSeparator(text, text.back());
}

bool EndsWithSeparator(const std::string& text, char sep) {
  const auto starts = CharacterStarts(text);
  // The last character must also be the last byte. Under GBK, 'a' 0x81 0x5C has starts 0 and 1 but
  // size 3, so its final 0x5C is no separator.
  return !starts.empty() && starts.back() == text.size() - 1 && text.back() == sep;
}

std::vector<std::size_t> SeparatorOffsets(const std::string& text) {
  std::vector<std::size_t> offsets;
  for (std::size_t start : CharacterStarts(text))
    if (IsSeparator(text[start])) offsets.push_back(start);
  return offsets;
}

std::size_t LastSeparator(const std::string& path) {
  const std::vector<std::size_t> offsets = SeparatorOffsets(path);
  return offsets.empty() ? std::string::npos : offsets.back();
}

std::vector<std::string> SplitAtSeparators(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t pieceStart = 0;
  for (const std::size_t at : SeparatorOffsets(text)) {
    // "/a//b" gives "", "a", "" and "b": adjacent separators leave an empty piece between them.
    pieces.push_back(text.substr(pieceStart, at - pieceStart));
    pieceStart = at + 1;
  }
  if (pieceStart < text.size()) pieces.push_back(text.substr(pieceStart));
  return pieces;
}

std::string WithTrailingSeparator(const std::string& folder) {
  return EndsWithSeparator(folder) ? folder : folder + kPathSeparator;
}

std::string WithTrailingSeparatorByte(const std::string& folder) {
  return !folder.empty() && IsSeparator(folder.back()) ? folder : folder + kPathSeparator;
}

std::string WithoutTrailingSeparator(const std::string& path) {
  if (path.size() > 1 && EndsWithSeparator(path)) return path.substr(0, path.size() - 1);
  return path;
}

std::string WithoutTrailingSeparators(const std::string& path) {
  std::string trimmed = path;
#ifdef _WIN32
  // The root test comes before each cut, so "C:\\\" stops at "C:\" rather than losing its last
  // separator.
  while (trimmed.size() > 1 && !IsDriveRoot(trimmed) && EndsWithSeparator(trimmed))
    trimmed.pop_back();
#else
  // By bytes, as the system reads '/': no double-byte character of a real
  // text holds it.
  while (trimmed.size() > 1 && IsSeparator(trimmed.back())) trimmed.pop_back();
#endif
  return trimmed;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return WithTrailingSeparator(folder) + name;
}

std::string BaseName(const std::string& path) {
  const std::size_t last = LastSeparator(path);
  return last == std::string::npos ? path : path.substr(last + 1);
}

std::string FolderOfPath(const std::string& path) {
  const std::size_t last = LastSeparator(path);
  // Keeps the separator, so this result followed by BaseName gives back the whole path.
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string NameStem(const std::string& name) {
  // By bytes: a point is no trail byte in any double-byte code page, and a
  // malformed pair (a lead byte before the point) keeps the point it always
  // had.
  const std::size_t dot = name.rfind('.');
  // Expects a name without folders: "a.b/c" would be cut to "a".
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace pixmill::platform
