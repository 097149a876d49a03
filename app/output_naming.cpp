#include "app/output_naming.h"

#include <vector>

#include "codecs/formats.h"
#include "platform/platform.h"

namespace pixmill {

namespace {

// The readers' name endings. The three-letter ones match any name ending so
// ("ajpg" too); the dotted ones, the longer and rarer names and today's
// formats, count only after a point and at least one byte before it:
// "a.jpeg" and "a.heic", not "ajpeg".
const std::vector<std::string>& AcceptedExtensions() {
  static const std::vector<std::string> names = ThreeLetterExtensions();
  return names;
}

const std::vector<std::string>& DottedNames() {
  static const std::vector<std::string> names = DottedExtensions();
  return names;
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

// The length of the dotted extension `upper` ends with, or 0.
std::size_t DottedExtensionLength(const std::string& upper) {
  for (const std::string& extension : DottedNames())
    if (upper.size() > extension.size() &&
        upper.compare(upper.size() - extension.size(), extension.size(), extension) == 0)
      return extension.size();
  return 0;
}

}  // namespace

int HasSupportedExtension(const std::string& name) {
  const std::string upper = UpperAsciiOutsideDoubleBytes(name);
  if (DottedExtensionLength(upper) != 0) return 1;
  const std::string last = upper.size() > 3 ? upper.substr(upper.size() - 3) : upper;
  for (const std::string& extension : AcceptedExtensions()) {
    if (last == extension) return 1;
  }
  return 0;
}

std::string AcceptedNamesText() {
  std::string text;
  const auto list = [&text](const auto& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i != 0) text += i + 1 == names.size() ? " or " : ", ";
      text += names[i];
    }
  };
  list(AcceptedExtensions());
  text += ", or in ";
  list(DottedNames());
  return text;
}

std::string FileNamePart(const std::string& path) {
  const std::vector<std::string> pieces = platform::SplitAtSeparators(path);
  return pieces.empty() ? std::string() : pieces.back();
}

std::string MakeOutputPath(const std::string& source, const std::string& extension,
                           const std::string& outputFolder) {
  const std::string fileName = FileNamePart(source);
  // A dotted name loses its whole extension, as "a.jpg" loses four
  // bytes: a.jpeg and a.heic become a.Png, not a..Png.
  const std::size_t dotted = DottedExtensionLength(UpperAsciiOutsideDoubleBytes(fileName));
  const std::size_t cut = dotted ? dotted : 4;
  // In characters: the four bytes of an ASCII ending are four characters,
  // and a name such as 😀jpg loses the character whole, never a piece of it.
  const std::vector<std::size_t> starts = platform::CharacterStarts(fileName);
  const std::string name = starts.size() > cut ? fileName.substr(0, starts[starts.size() - cut]) : "";
  return outputFolder + name + extension;
}

}  // namespace pixmill
