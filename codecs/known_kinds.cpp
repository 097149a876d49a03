#include "codecs/known_kinds.h"

#include <cstring>

#include "engine/file_util.h"

namespace pixmill {

namespace {

// Bytes read to tell a kind; text is judged on the same bytes.
constexpr std::size_t kHeadBytes = 512;

struct Signature {
  std::size_t offset;
  const char* bytes;
  std::size_t length;
  const char* kind;
};

#define SIG(offset, literal, kind) {offset, literal, sizeof(literal) - 1, kind}

// Checked in order; the first match names the kind. The container brands
// of an ISO base media file come after its "ftyp" box type.
constexpr Signature kSignatures[] = {
    SIG(0, "%PDF-", "PDF document"),
    SIG(0, "%!PS", "PostScript document"),
    SIG(0, "\xC5\xD0\xD3\xC6", "PostScript document"),  // EPS with a preview
    // Kinds a reader takes: a file that reached here was refused by it.
    SIG(8, "WEBP", "WebP image of an unsupported kind"),  // after "RIFF" and a length
    SIG(4, "ftypavif", "AVIF image of an unsupported kind"),
    SIG(4, "ftypavis", "AVIF image of an unsupported kind"),
    SIG(4, "ftypheic", "HEIF image of an unsupported kind"),
    SIG(4, "ftypheix", "HEIF image of an unsupported kind"),
    SIG(4, "ftypheim", "HEIF image of an unsupported kind"),
    SIG(4, "ftypheis", "HEIF image of an unsupported kind"),
    SIG(4, "ftyphevc", "HEIF image of an unsupported kind"),
    SIG(4, "ftyphevx", "HEIF image of an unsupported kind"),
    SIG(4, "ftypmif1", "HEIF image of an unsupported kind"),
    SIG(4, "ftypmsf1", "HEIF image of an unsupported kind"),
    SIG(4, "ftypqt  ", "QuickTime video"),
    SIG(4, "ftyp", "MP4 video"),
    SIG(0, "\xFF\x0A", "JPEG XL image of an unsupported kind"),
    SIG(0, "\0\0\0\x0CJXL \x0D\x0A\x87\x0A", "JPEG XL image of an unsupported kind"),
    SIG(0, "\0\0\0\x0CjP  \x0D\x0A\x87\x0A", "JPEG 2000 image"),
    SIG(0, "\xFF\x4F\xFF\x51", "JPEG 2000 image"),
    SIG(0, "8BPS", "Photoshop document"),
    SIG(0, "\0\0\x01\0", "Windows icon"),
    SIG(0, "\0\0\x02\0", "Windows cursor"),
    SIG(0, "BM", "BMP image of an unsupported kind"),
    SIG(0, "\x89PNG\x0D\x0A\x1A\x0A", "PNG image of an unsupported kind"),
    SIG(0, "II+\0", "BigTIFF image"),
    SIG(0, "MM\0+", "BigTIFF image"),
    SIG(0, "qoif", "QOI image"),
    SIG(0, "\x76\x2F\x31\x01", "OpenEXR image"),
    SIG(0, "#?RADIANCE", "Radiance HDR image"),
    SIG(0, "#?RGBE", "Radiance HDR image"),
    SIG(0, "gimp xcf", "GIMP image"),
    SIG(0, "PK\x03\x04", "ZIP archive"),
    SIG(0, "PK\x05\x06", "ZIP archive"),
    SIG(0, "Rar!\x1A\x07", "RAR archive"),
    SIG(0, "7z\xBC\xAF\x27\x1C", "7-Zip archive"),
    SIG(0, "\x1F\x8B", "gzip archive"),
    SIG(0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", "Office document"),
    SIG(0, "\x7F" "ELF", "program"),
    SIG(0, "MZ", "program"),
    SIG(0, "ID3", "MP3 audio"),
    SIG(0, "OggS", "Ogg media"),
    SIG(0, "\x1A\x45\xDF\xA3", "Matroska video"),
    SIG(8, "AVI ", "AVI video"),
    SIG(8, "WAVE", "WAV audio"),
    SIG(0, "<svg", "SVG drawing"),
    SIG(0, "\xFF\xFE", "text file"),  // UTF-16 with its byte-order mark
    SIG(0, "\xFE\xFF", "text file"),
};

#undef SIG

bool Matches(const Signature& s, const std::uint8_t* head, std::size_t size) {
  return s.offset <= size && s.length <= size - s.offset &&
         std::memcmp(head + s.offset, s.bytes, s.length) == 0;
}

// Bytes that readable text is made of: printable ASCII, the usual control
// characters, and any byte of a UTF-8 or legacy double-byte character.
bool LooksLikeText(const std::uint8_t* head, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = head[i];
    const bool control = b == '\t' || b == '\n' || b == '\r' || b == '\f';
    if (b < 0x20 && !control) return false;
    if (b == 0x7F) return false;
  }
  return true;
}

// A file shorter than a signature that it begins: an image cut short, say,
// whose few bytes would otherwise pass for text.
bool BeginsASignature(const std::uint8_t* head, std::size_t size) {
  for (const Signature& s : kSignatures)
    if (s.offset == 0 && size < s.length && std::memcmp(head, s.bytes, size) == 0) return true;
  return false;
}

}  // namespace

const char* KnownKindOf(const std::uint8_t* head, std::size_t size) {
  if (size == 0) return nullptr;
  for (const Signature& s : kSignatures)
    if (Matches(s, head, size)) return s.kind;
  if (size > 1 && BeginsASignature(head, size)) return nullptr;
  // An SVG drawing most often starts with its XML declaration.
  const bool text = LooksLikeText(head, size);
  const char* chars = reinterpret_cast<const char*>(head);
  const std::string start(chars, size);
  if (text && start.find("<svg") != std::string::npos) return "SVG drawing";
  if (text && start.compare(0, 5, "<?xml") == 0) return "XML document";
  if (text && (start.find("<html") != std::string::npos || start.find("<HTML") != std::string::npos ||
               start.find("<!DOCTYPE") != std::string::npos))
    return "HTML page";
  return text ? "text file" : nullptr;
}

std::vector<std::string> KnownKindNames() {
  std::vector<std::string> names;
  auto add = [&names](const char* name) {
    for (const std::string& n : names)
      if (n == name) return;
    names.emplace_back(name);
  };
  for (const Signature& s : kSignatures) add(s.kind);
  for (const char* name : {"SVG drawing", "XML document", "HTML page", "text file"}) add(name);
  return names;
}

const char* KnownKindOfFile(const SourceFile& source, bool& empty) {
  empty = false;
  const Stream file = OpenStream(source);
  if (!file) return nullptr;
  std::uint8_t head[kHeadBytes];
  const std::size_t got = std::fread(head, 1, sizeof head, file.get());
  if (std::ferror(file.get())) return nullptr;
  empty = got == 0;
  return KnownKindOf(head, got);
}

}  // namespace pixmill
