/*
 * Turns the engine's English name for an unsupported kind of file into the window's message, and
 * words the note for an animation's first frame. The Chinese name comes from a fixed table and
 * fills a text picked by TextId; in another language, or for a name the table lacks, the English
 * one fills it instead.
 */
#include "app/kind_names.h"

#include <cstring>

#include "app/texts.h"

namespace pixmill {

namespace {

struct KindName {
  const char* english;
  const char* chinese;
};

// Every name KnownKindOf gives (codecs/known_kinds.cpp); a test holds the
// two lists together.
constexpr KindName kKindNames[] = {
    {"PDF document", "PDF 文档"},
    {"PostScript document", "PostScript 文档"},
    {"WebP image of an unsupported kind", "此类 WebP 图片"},
    {"AVIF image of an unsupported kind", "此类 AVIF 图片"},
    {"HEIF image of an unsupported kind", "此类 HEIF 图片"},
    {"QuickTime video", "QuickTime 视频"},
    {"MP4 video", "MP4 视频"},
    {"JPEG XL image of an unsupported kind", "此类 JPEG XL 图片"},
    {"JPEG 2000 image", "JPEG 2000 图片"},
    {"Photoshop document", "Photoshop 文档"},
    {"Windows icon", "Windows 图标"},
    {"Windows cursor", "Windows 光标"},
    {"BMP image of an unsupported kind", "此类 BMP 图片"},
    {"PNG image of an unsupported kind", "此类 PNG 图片"},
    {"BigTIFF image", "BigTIFF 图片"},
    {"QOI image", "QOI 图片"},
    {"OpenEXR image", "OpenEXR 图片"},
    {"Radiance HDR image", "Radiance HDR 图片"},
    {"GIMP image", "GIMP 图片"},
    {"ZIP archive", "ZIP 压缩包"},
    {"RAR archive", "RAR 压缩包"},
    {"7-Zip archive", "7-Zip 压缩包"},
    {"gzip archive", "gzip 压缩包"},
    {"Office document", "Office 文档"},
    {"program", "程序文件"},
    {"MP3 audio", "MP3 音频"},
    {"Ogg media", "Ogg 媒体文件"},
    {"Matroska video", "Matroska 视频"},
    {"AVI video", "AVI 视频"},
    {"WAV audio", "WAV 音频"},
    {"SVG drawing", "SVG 矢量图"},
    {"XML document", "XML 文档"},
    {"HTML page", "HTML 网页"},
    {"text file", "文本文件"},
};

}  // namespace

// Matches the whole name, letter case included, by a linear scan. The pointer is to a string
// literal, so it stays valid for the program's life.
const char* KindNameZh(const std::string& subject) {
  for (const KindName& k : kKindNames)
    if (subject == k.english) return k.chinese;
  return nullptr;
}

std::string UnsupportedKindText(const std::string& subject) {
  // The engine names kinds in English; only Chinese has a table of its own.
  const char* chinese = CurrentLanguage() == Language::Chinese ? KindNameZh(subject) : nullptr;
  // The conditional's type is std::string, so a null pointer from the lookup never reaches the
  // text: the subject takes its place.
  return UiTextWith(TextId::UnsupportedKind, {chinese ? chinese : subject});
}

// The count passed in is the animation's total, not the number of the frame converted.
std::string FirstFrameNote(std::uint32_t frames) {
  return UiTextWith(TextId::FrameOfFrames, {std::to_string(frames)});
}

}  // namespace pixmill
