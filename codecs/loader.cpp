#include "codecs/loader.h"

#include "codecs/bmp.h"
#include "codecs/heif.h"
#include "codecs/jpeg.h"
#include "codecs/jxl.h"
#include "codecs/pcd.h"
#include "codecs/pcx.h"
#include "codecs/png.h"
#include "codecs/tiff.h"
#include "codecs/webp.h"
#include "engine/report.h"
#include "engine/target_file.h"
#include "platform/platform.h"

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
    // Today's formats, each known by its signature.
    {"HEIF", &TryReader<HeifCodec>},
    {"WebP", &TryReader<WebpCodec>},
    {"JPEG XL", &TryReader<JxlCodec>},
};

ConvertStatus OfferToReaders(const std::string& source, Image& image) {
  // The existence test of FileExists, keeping what it found: a pipe, socket
  // or device holds no image file, and opening a pipe would wait for a
  // writer that may never come.
  const auto entry = platform::FindEntry(source);
  if (!entry) return SourceNotFound;
  if (entry->special) return SourceUnreadable;
  for (const ReaderEntry& reader : kReaderChain) {
    switch (reader.attempt(source, image)) {
      case ReaderOutcome::Decoded: return Converted;
      case ReaderOutcome::Failed: return SourceUnreadable;
      case ReaderOutcome::Refused: break;
    }
  }
  return SourceUnreadable;
}

// The frame's steps after a successful load: the depth step, then the
// writer into a work file that replaces the target only on success.
ConvertStatus WriteLoaded(Image& loaded, const char* target, std::uint32_t depthStep,
                          const WriteStep& write) {
  Image converted;
  Image* toWrite = &loaded;
  if (depthStep != 0 && loaded.Depth() != depthStep) {
    if (loaded.ConvertDepth(converted, depthStep, 0) != 1) return WriteFailed;
    toWrite = &converted;
    loaded.Release();  // only the converted copy is needed from here on
  }

  TargetFile output(target);
  if (!output.Reserve()) return WriteFailed;
  if (!write(output.WorkPath(), *toWrite)) return WriteFailed;
  return output.Commit() ? Converted : WriteFailed;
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
    return SourceUnreadable;
  }
}

ConvertStatus RunConversion(const char* source, const char* target, std::uint32_t depthStep,
                            const WriteStep& write) {
  BeginReport();
  if (!source || !target) return BadArgument;
  Image loaded;
  const ConvertStatus load = LoadImageFile(source, loaded);
  if (load != Converted) return load;
  // As in the loader: by the handler, the work file and every store made
  // for the write are gone.
  try {
    return WriteLoaded(loaded, target, depthStep, write);
  } catch (...) {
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
