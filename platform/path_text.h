// Paths as texts: where the separators are, and how paths are joined, cut
// into folder and name, and given or stripped a trailing separator. Every
// rule reads a path one character at a time in the process's code page, so
// a double-byte character whose trail byte equals the separator (0x5C under
// GBK) never splits a path. The code is the same on every system; only the
// separators and the root rule differ: Windows takes '/' as well as '\\'
// (as its file calls do), POSIX '/' alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pixmill::platform {

// The path separator of this system: the one joins write.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// True when the character `c` separates folders: kPathSeparator, and on
// Windows also '/', which the file calls take alike and many tools write.
// '/' is no trail byte in any double-byte code page; '\\' may be one, which
// the character rules below see.
constexpr bool IsSeparator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

// ---- Code page -------------------------------------------------------------

enum class CodePage { SingleByte, Utf8, Gbk };

// The code page of the process's texts: GBK when the locale's character set
// (Windows: the ANSI code page) is GBK or GB18030, UTF-8 when it is UTF-8,
// single-byte otherwise.
CodePage ActiveCodePage();

// Overrides the detected code page (tests, or a caller that knows better).
// std::nullopt returns to detection.
void SetCodePageOverride(std::optional<CodePage> page);

// True when `byte` starts a double-byte character in the active code page
// (Windows without an override: IsDBCSLeadByte, so every double-byte ANSI
// code page is honoured).
bool IsLeadByte(unsigned char byte);

// Byte offsets at which each character of `text` starts: in UTF-8 a
// character and its continuation bytes, in a double-byte code page a lead
// byte and the byte after it form one character.
std::vector<std::size_t> CharacterStarts(const std::string& text);

// ---- Separators ------------------------------------------------------------

// True when the last character of `text` is a separator (a trail byte
// equal to one does not count).
bool EndsWithSeparator(const std::string& text);
// The same for the one separator `sep`.
bool EndsWithSeparator(const std::string& text, char sep);

// The offsets of the separator characters of `text`, in order.
std::vector<std::size_t> SeparatorOffsets(const std::string& text);

// The offset of the last separator character of `path`; npos when none.
std::size_t LastSeparator(const std::string& path);

// The pieces of `text` between separator characters. A leading separator
// gives an empty first piece; a trailing one adds no empty last piece.
std::vector<std::string> SplitAtSeparators(const std::string& text);

// `folder` with one separator at its end (an empty folder becomes the
// separator alone).
std::string WithTrailingSeparator(const std::string& folder);

// `folder` + a separator unless its last byte already is one (either one on
// Windows), a trail byte included: the rule of a folder text typed or chosen
// in the window.
std::string WithTrailingSeparatorByte(const std::string& folder);

// `path` less one trailing separator; a path of one byte is kept.
std::string WithoutTrailingSeparator(const std::string& path);

// `path` less every trailing separator, never less than a root: "/" stays,
// and on Windows so do "C:", "C:\" and "C:/". POSIX strips '/' bytes, even one
// that follows a lead byte; Windows strips separator characters.
std::string WithoutTrailingSeparators(const std::string& path);

// `name` inside `folder`: a separator between them unless `folder` ends in
// one.
std::string JoinPath(const std::string& folder, const std::string& name);

// ---- Folder and name parts -------------------------------------------------

// The part of `path` after its last separator; all of it when it has none,
// empty when it ends in one.
std::string BaseName(const std::string& path);

// The part of `path` up to and with its last separator; empty when it has
// none.
std::string FolderOfPath(const std::string& path);

// `name` less its extension: the bytes before its last point, or all of it
// when it has no point or its only point leads ("a.b.jpg" -> "a.b",
// ".profile" -> ".profile").
std::string NameStem(const std::string& name);

}  // namespace pixmill::platform
