#include "app/output_naming.h"

#include <array>
#include <vector>

#include "platform/platform.h"

namespace pixmill {

namespace {

constexpr std::array<const char*, 7> kAcceptedExtensions = {"JPG", "BMP", "PNG", "PCX",
                                                            "PCD", "GIF", "TIF"};
// The longer and rarer names of the same kinds. Unlike the seven above they
// count only after a point: "a.jpeg", not "ajpeg".
constexpr std::array<const char*, 4> kDottedExtensions = {".JPEG", ".JPE", ".TIFF", ".DIB"};
// The dotted names longer than the four bytes the output name drops.
constexpr std::array<const char*, 2> kFiveByteExtensions = {".JPEG", ".TIFF"};

bool EndsWith(const std::string& text, const char* tail) {
  const std::string t(tail);
  return text.size() >= t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}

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

// The source's pieces between separators, double-byte aware: a separator
// byte that completes a double-byte character does not split.
std::vector<std::string> SplitPath(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t pieceStart = 0;
  for (const std::size_t at : platform::CharacterStarts(text)) {
    if (text[at] != platform::kPathSeparator) continue;
    pieces.push_back(text.substr(pieceStart, at - pieceStart));
    pieceStart = at + 1;
  }
  if (pieceStart < text.size()) pieces.push_back(text.substr(pieceStart));
  return pieces;
}

}  // namespace

int HasSupportedExtension(const std::string& name) {
  const std::string upper = UpperAsciiOutsideDoubleBytes(name);
  const std::string last = upper.size() > 3 ? upper.substr(upper.size() - 3) : upper;
  for (const char* extension : kAcceptedExtensions) {
    if (last == extension) return 1;
  }
  for (const char* extension : kDottedExtensions) {
    if (EndsWith(upper, extension)) return 1;
  }
  return 0;
}

std::string FileNamePart(const std::string& path) {
  const std::vector<std::string> pieces = SplitPath(path);
  return pieces.empty() ? std::string() : pieces.back();
}

std::string MakeOutputPath(const std::string& source, const std::string& extension,
                           const std::string& outputFolder) {
  const std::string fileName = FileNamePart(source);
  // Four bytes go, as ".jpg" does; a ".jpeg" or ".tiff" loses its point as
  // well, so a.jpeg becomes a.Png rather than a..Png.
  const std::string upper = UpperAsciiOutsideDoubleBytes(fileName);
  std::size_t drop = 4;
  for (const char* extension : kFiveByteExtensions)
    if (EndsWith(upper, extension)) drop = 5;
  const std::string name = fileName.size() > drop ? fileName.substr(0, fileName.size() - drop) : "";
  return outputFolder + name + extension;
}

}  // namespace pixmill
