#include "codecs/loader.h"

#include "codecs/bmp.h"
#include "codecs/dib.h"
#include "codecs/gif.h"
#include "codecs/heif.h"
#include "codecs/jpeg.h"
#include "codecs/jxl.h"
#include "codecs/known_kinds.h"
#include "codecs/metadata_step.h"
#include "codecs/pcd.h"
#include "codecs/pcx.h"
#include "codecs/png.h"
#include "codecs/resize.h"
#include "codecs/tiff.h"
#include "codecs/webp.h"
#include "engine/report.h"
#include "engine/source_read.h"
#include "engine/target_file.h"
#include "platform/platform.h"

#include <cerrno>
#include <utility>

namespace pixmill {

namespace {

enum class ReaderOutcome { Refused, Decoded, Failed };

// One reader's turn: open, and when it accepts the file, decode it. The
// codec is closed on every path before the turn ends.
template <class Reader, int... OpenArgs>
ReaderOutcome TryReader(const std::string& path, Image& image) {
  Reader reader;
  if (reader.OpenRead(path, &image, OpenArgs...) != 1) {
    reader.Close();
    return ReaderOutcome::Refused;
  }
  if (reader.ReadImage() == 1) return ReaderOutcome::Decoded;
  reader.Close();
  return ReaderOutcome::Failed;
}

struct ReaderEntry {
  const char* name;
  ReaderOutcome (*attempt)(const std::string& path, Image& image);
};

// The order in which a file is offered; the first reader that accepts it
// decides the outcome.
constexpr ReaderEntry kReaderChain[] = {
    {"JPEG", &TryReader<JpegCodec>},
    {"BMP", &TryReader<BmpCodec>},
    {"TIFF", &TryReader<TiffCodec>},
    {"PNG", &TryReader<PngCodec>},
    {"PCX", &TryReader<PcxCodec>},
    {"Photo CD", &TryReader<PcdReader, 2>},  // the 768 × 512 base image
    // Readers of kinds the six above refuse, so nothing they accept changes.
    {"GIF", &TryReader<GifReader>},
    {"BMP, every kind", &TryReader<DibReader>},
    // Today's formats, each known by its signature.
    {"HEIF", &TryReader<HeifCodec>},
    {"WebP", &TryReader<WebpCodec>},
    {"JPEG XL", &TryReader<JxlCodec>},
};

// No reader took the file: say what it is when its first bytes tell.
void ReportRefusedByAll(const std::string& source) {
  bool empty = false;
  if (const char* kind = KnownKindOfFile(source, empty)) {
    ReportUnsupportedKind(kind);
  } else {
    ReportFailure(FailureCause::NotAnImage, empty ? "empty file" : "");
  }
}

ConvertStatus OfferToReaders(const std::string& source, Image& image) {
  // The existence test of FileExists, keeping what it found: a pipe, socket
  // or device holds no image file, and opening a pipe would wait for a
  // writer that may never come.
  const auto entry = platform::FindEntry(source);
  if (!entry) return SourceNotFound;
  if (entry->special) return ReportFailure(FailureCause::NotAnImage, "not a regular file"), SourceUnreadable;
  if (entry->directory) return ReportFailure(FailureCause::NotAnImage, "a folder"), SourceUnreadable;
  for (const ReaderEntry& reader : kReaderChain) {
    switch (reader.attempt(source, image)) {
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

// The frame's steps after a successful load: orientation, transparency,
// profile and metadata, the depth step, then the writer into a work file
// that replaces the target only on success.
ConvertStatus WriteLoaded(Image& loaded, const char* target, std::uint32_t depthStep,
                          OutputHolds holds, const WriteStep& write) {
  MetadataSteps steps;
  Image* toWrite = steps.Apply(loaded, holds);
  if (!toWrite) return WriteFailed;
  Image resized;
  if (ResizeImage(*toWrite, CurrentResizeRule(), resized) != 1)
    return ReportFailure(FailureCause::Other, "the picture could not be resized"), WriteFailed;
  if (resized.Width() > 0) {
    resized.Metadata() = std::move(toWrite->Metadata());
    toWrite->Release();
    toWrite = &resized;
  }
  Image converted;
  if (depthStep != 0 && toWrite->Depth() != depthStep) {
    if (toWrite->ConvertDepth(converted, depthStep, 0) != 1)
      return ReportFailure(FailureCause::Other, "the picture could not be converted"), WriteFailed;
    converted.Metadata() = std::move(toWrite->Metadata());
    toWrite->Release();  // only the converted copy is needed from here on
    toWrite = &converted;
  }

  TargetFile output(target);
  if (!output.Reserve()) return WriteFailed;
  errno = 0;
  if (!write(output.WorkPath(), *toWrite)) {
    // Writers fail on the error of their last write; one that failed
    // without any was refused the picture.
    if (errno != 0) ReportSystemFailure(errno);
    ReportFailure(FailureCause::Other, "the writer failed");
    return WriteFailed;
  }
  return output.Commit();
}

}  // namespace

std::size_t ReaderChainLength() { return std::size(kReaderChain); }

const char* ReaderChainName(std::size_t position) {
  return position < std::size(kReaderChain) ? kReaderChain[position].name : "";
}

ConvertStatus LoadImageFile(const char* path, Image& image) {
  if (!path) return SourceNotFound;
  // Unwinding has closed the reader and removed its scratch stores by the
  // time the handler runs; what the image holds the caller releases.
  try {
    return OfferToReaders(path, image);
  } catch (...) {
    ReportFailure(FailureCause::Other, "out of memory");
    return SourceUnreadable;
  }
}

ConvertStatus RunConversion(const char* source, const char* target, std::uint32_t depthStep,
                            const WriteStep& write) {
  return RunConversion(source, target, depthStep, OutputHolds::PixelsOnly, write);
}

ConvertStatus RunConversion(const char* source, const char* target, std::uint32_t depthStep,
                            OutputHolds holds, const WriteStep& write) {
  BeginReport();
  if (!source || !target) return BadArgument;
  if (SkipsExistingOutput(target)) return Skipped;  // nothing decoded for an output left alone
  Image loaded;
  const ConvertStatus load = LoadImageFile(source, loaded);
  if (load != Converted) return load;
  SourceRead();  // a batch may hold the write back here
  // As in the loader: by the handler, the work file and every store made
  // for the write are gone.
  try {
    return WriteLoaded(loaded, target, depthStep, holds, write);
  } catch (...) {
    ReportFailure(FailureCause::Other, "out of memory");
    return WriteFailed;
  }
}

ConvertStatus ConvertToBmp(const char* source, const char* target) {
  return RunConversion(source, target, 24, [](const std::string& path, Image& image) {
    BmpCodec writer;
    return writer.OpenWrite(path, &image, 24) == 1 && writer.WriteImage() == 1;
  });
}

}  // namespace pixmill
