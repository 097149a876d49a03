#include "codecs/loader.h"

#include "codecs/formats.h"
#include "codecs/known_kinds.h"
#include "engine/report.h"
#include "platform/platform.h"

#include <string>
#include <string_view>

namespace pixmill {

namespace {

// No reader took the file: say what it is when its first bytes tell.
void ReportRefusedByAll(const SourceFile& source) {
  bool empty = false;
  if (const char* kind = KnownKindOfFile(source, empty)) {
    ReportUnsupportedKind(kind);
  } else {
    ReportFailure(FailureCause::NotAnImage, empty ? "empty file" : "");
  }
}

// What the open found at the path when it is no file to offer: a pipe,
// socket or device holds no image file.
ConvertStatus ReportNoFile(const SourceFile& source) {
  using platform::SourceKind;
  switch (source.Kind()) {
    case SourceKind::File: break;
    case SourceKind::Missing: return SourceNotFound;
    case SourceKind::DanglingLink:
      ReportFailure(FailureCause::Other, "the link points nowhere");
      return SourceNotFound;
    case SourceKind::Folder: ReportFailure(FailureCause::NotAnImage, "a folder"); break;
    case SourceKind::Special: ReportFailure(FailureCause::NotAnImage, "not a regular file"); break;
    case SourceKind::Failed: ReportSystemFailure(source.Error()); break;
  }
  return SourceUnreadable;
}

ConvertStatus OfferToReaders(const SourceFile& source, const ReadOptions& options, Image& image) {
  if (!source.IsOpen()) return ReportNoFile(source);
  for (const ReaderRow& reader : ReaderRows()) {
    switch (reader.attempt(source, options, image)) {
      case ReaderOutcome::Decoded: return Converted;
      case ReaderOutcome::Failed:
        // A reader that said nothing more: the picture's data is damaged.
        ReportFailure(FailureCause::Other, std::string(reader.name) + " image: damaged or unsupported");
        return SourceUnreadable;
      case ReaderOutcome::Refused: break;
    }
  }
  ReportRefusedByAll(source);
  return SourceUnreadable;
}

}  // namespace

std::size_t ReaderChainLength() { return ReaderRows().size(); }

const char* ReaderChainName(std::size_t position) {
  return position < ReaderRows().size() ? ReaderRows()[position].name : "";
}

std::vector<std::string> ReadableFormats() {
  std::vector<std::string> formats;
  for (const ReaderRow& reader : ReaderRows()) {
    std::string_view names = reader.formats;
    while (!names.empty()) {
      const std::size_t comma = names.find(", ");
      formats.emplace_back(names.substr(0, comma));
      names = comma == names.npos ? std::string_view() : names.substr(comma + 2);
    }
  }
  return formats;
}

ConvertStatus LoadImageFile(const char* path, Image& image, const ReadOptions& options) {
  if (!path) return SourceNotFound;
  try {
    const SourceFile source(path);
    return LoadImageFile(source, image, options);
  } catch (...) {
    ReportFailure(FailureCause::Other, "out of memory");
    return SourceUnreadable;
  }
}

ConvertStatus LoadImageFile(const SourceFile& source, Image& image, const ReadOptions& options) {
  // Unwinding has closed the reader and removed its scratch stores by the
  // time the handler runs; what the image holds the caller releases.
  try {
    return OfferToReaders(source, options, image);
  } catch (...) {
    ReportFailure(FailureCause::Other, "out of memory");
    return SourceUnreadable;
  }
}

}  // namespace pixmill
