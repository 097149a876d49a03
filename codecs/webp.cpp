#include "codecs/webp.h"

#include <webp/decode.h>

#include <algorithm>
#include <cstring>

#include "codecs/canvas_bound.h"
#include "codecs/exif.h"
#include "engine/allocate.h"
#include "engine/byte_reader.h"
#include "engine/checked_size.h"
#include "engine/file_reader.h"
#include "engine/file_util.h"
#include "engine/report.h"

namespace pixmill {

namespace {

constexpr std::uint32_t kFeedBytes = 64 * 1024;  // given to the decoder at a time
constexpr std::uint8_t kAnimationFlag = 0x02;
constexpr std::uint8_t kAlphaFlag = 0x10;
constexpr std::uint32_t kFrameHeaderBytes = 16;  // of an ANMF chunk, before its chunks

struct Chunk {
  char tag[4] = {};
  std::uint64_t offset = 0;  // of its 8-byte header
  std::uint32_t size = 0;    // of its payload
  std::uint64_t Payload() const { return offset + 8; }
  std::uint64_t End() const { return Payload() + size; }
  std::uint64_t Next() const { return End() + (size & 1); }  // payloads are padded to even
  bool Is(const char* name) const { return std::memcmp(tag, name, 4) == 0; }
};

// The chunk at `at`, when its header and payload lie before `end`.
bool ChunkAt(FileReader& file, std::uint64_t at, std::uint64_t end, Chunk& chunk) {
  if (at + 8 > end || !file.Read(at, chunk.tag, 4) || !file.U32LE(at + 4, chunk.size))
    return false;
  chunk.offset = at;
  return chunk.End() <= end;
}

// Where a picture's bitstream lies: an optional ALPH chunk and the VP8 or
// VP8L chunk, which libwebp decodes as they are, without a RIFF around them.
struct Bitstream {
  Chunk alpha;
  bool hasAlphaChunk = false;
  Chunk image;
  bool found = false;
};

// Looks through the chunks from `at` to `end` for the picture's bitstream.
bool FindBitstream(FileReader& file, std::uint64_t at, std::uint64_t end, Bitstream& bits) {
  Chunk chunk;
  while (ChunkAt(file, at, end, chunk)) {
    if (chunk.Is("ALPH") && !bits.hasAlphaChunk) {
      bits.alpha = chunk;
      bits.hasAlphaChunk = true;
    } else if (chunk.Is("VP8 ") || chunk.Is("VP8L")) {
      bits.image = chunk;
      bits.found = true;
      return true;
    }
    at = chunk.Next();
  }
  return false;
}

// A VP8X file's ICCP, EXIF and XMP chunks, beside the picture's chunks.
struct MetadataChunks {
  Chunk icc, exif, xmp;
  bool hasIcc = false, hasExif = false, hasXmp = false;
};

enum class Layout { Broken, Truncated, Ready };

struct Picture {
  Bitstream bits;
  std::int32_t canvasWidth = 0, canvasHeight = 0;
  std::int32_t x = 0, y = 0;  // where the decoded frame goes on the canvas
  bool canvasKnown = false;   // from VP8X; else the bitstream's own size
  bool alpha = false;
  std::uint32_t frames = 0;   // of an animation; 0 for a still picture
  MetadataChunks metadata;
};

// The first of each metadata chunk among the top-level chunks from `at`.
void FindMetadataChunks(FileReader& file, std::uint64_t at, std::uint64_t end,
                        MetadataChunks& found) {
  Chunk chunk;
  for (; ChunkAt(file, at, end, chunk); at = chunk.Next()) {
    if (chunk.Is("ICCP") && !found.hasIcc) {
      found.icc = chunk;
      found.hasIcc = true;
    } else if (chunk.Is("EXIF") && !found.hasExif) {
      found.exif = chunk;
      found.hasExif = true;
    } else if (chunk.Is("XMP ") && !found.hasXmp) {
      found.xmp = chunk;
      found.hasXmp = true;
    }
  }
}

// A chunk's payload, or nothing when it cannot be read or held (the
// picture is still converted, without it).
template <class Bytes>
Bytes PayloadOf(FileReader& file, const Chunk& chunk) {
  Bytes bytes;
  try {
    bytes.resize(chunk.size);
  } catch (...) {
    return {};
  }
  if (!file.Read(chunk.Payload(), bytes.data(), bytes.size())) return {};
  return bytes;
}

// The chunks' payloads; EXIF without the "Exif\0\0" header some writers
// put before it.
void ReadMetadata(FileReader& file, const MetadataChunks& chunks, ImageMetadata& metadata) {
  metadata.Clear();
  if (chunks.hasIcc) metadata.icc = PayloadOf<std::vector<std::uint8_t>>(file, chunks.icc);
  if (chunks.hasExif) {
    const auto exif = PayloadOf<std::vector<std::uint8_t>>(file, chunks.exif);
    metadata.exif = WithoutExifHeader(exif.data(), exif.size());
    // WebP has no orientation of its own: the EXIF one turns the picture.
    metadata.orientation = ExifOrientation(metadata.exif);
  }
  if (chunks.hasXmp) metadata.xmp = PayloadOf<std::string>(file, chunks.xmp);
}

std::uint32_t U24(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }

// The animation's first frame and how many frames there are: every ANMF
// chunk is counted, only the first one's chunks are looked into.
Layout FindFirstFrame(FileReader& file, std::uint64_t at, std::uint64_t end, Picture& picture) {
  Chunk chunk;
  while (ChunkAt(file, at, end, chunk)) {
    if (chunk.Is("ANMF")) {
      if (++picture.frames == 1) {
        std::uint8_t header[kFrameHeaderBytes];
        if (chunk.size < kFrameHeaderBytes || !file.Read(chunk.Payload(), header, sizeof header))
          return Layout::Broken;
        picture.x = static_cast<std::int32_t>(2 * U24(header));
        picture.y = static_cast<std::int32_t>(2 * U24(header + 3));
        if (!FindBitstream(file, chunk.Payload() + kFrameHeaderBytes, chunk.End(), picture.bits))
          return Layout::Broken;
      }
    }
    at = chunk.Next();
  }
  if (picture.frames == 0) return at < end ? Layout::Truncated : Layout::Broken;
  return Layout::Ready;
}

Layout ReadLayout(FileReader& file, std::uint64_t end, Picture& picture) {
  Chunk first;
  if (!ChunkAt(file, 12, end, first)) return Layout::Truncated;
  if (!first.Is("VP8X")) {
    if (!FindBitstream(file, 12, end, picture.bits)) return Layout::Broken;
    return Layout::Ready;
  }
  std::uint8_t header[10];
  if (first.size < sizeof header || !file.Read(first.Payload(), header, sizeof header))
    return Layout::Broken;
  picture.canvasKnown = true;
  picture.canvasWidth = static_cast<std::int32_t>(U24(header + 4) + 1);
  picture.canvasHeight = static_cast<std::int32_t>(U24(header + 7) + 1);
  picture.alpha = (header[0] & kAlphaFlag) != 0;
  FindMetadataChunks(file, first.Next(), end, picture.metadata);
  if (header[0] & kAnimationFlag) return FindFirstFrame(file, first.Next(), end, picture);
  if (!FindBitstream(file, first.Next(), end, picture.bits))
    return picture.bits.hasAlphaChunk || first.Next() < end ? Layout::Truncated : Layout::Broken;
  picture.alpha = picture.alpha || picture.bits.hasAlphaChunk;
  return Layout::Ready;
}

// A picture's own pixels. A lossy bitstream spends some three bits at least
// on each 16 × 16 macroblock's modes, about 2 KB of picture a file byte as
// in a JPEG file, but a lossless one of one colour costs a few bytes at any
// size (36 bytes make 16383 × 16383). So the picture is held to the JPEG
// reader's 2048 bytes per file byte, with a fixed allowance of 64 MiB (4096
// × 4096 with alpha) for the few bytes a flat picture takes: libwebp decodes
// into a buffer of its own beside our store, so the JPEG reader's 256 MiB
// would let a broken file of a few hundred bytes hold some 270 MB.
constexpr std::uint64_t kPictureAllowance = std::uint64_t{64} << 20;
constexpr std::uint64_t kPictureBytesPerFileByte = 2048;

bool PictureFitsFile(std::int32_t width, std::int32_t height, std::uint32_t depth,
                     std::uint64_t fileLength) {
  const auto bytes = CheckedProduct64(static_cast<std::uint32_t>(width),
                                      static_cast<std::uint32_t>(height), depth / 8);
  const auto earned = CheckedProduct64(fileLength, kPictureBytesPerFileByte);
  return bytes && (!earned || *bytes <= kPictureAllowance || *bytes - kPictureAllowance <= *earned);
}

// Around its first frame an animation's canvas holds only what later frames
// paint, which are never decoded here, so the file's bytes need not account
// for it at all: 140 bytes could ask for gigabytes of canvas. No bitstream
// bounds what a frame covers (a lossless frame of one colour costs a few
// bytes at any size), so the canvas beyond its first frame gets the JPEG
// reader's rule of 2048 bytes held per file byte (512 pixels of 4 bytes),
// or the allowance any canvas has.
constexpr std::uint64_t kCanvasPixelsPerFileByte = 512;

bool CanvasFitsFile(const Picture& p, std::int32_t frameWidth, std::int32_t frameHeight,
                    std::uint64_t fileLength) {
  const auto canvas = CheckedProduct64(static_cast<std::uint32_t>(p.canvasWidth),
                                       static_cast<std::uint32_t>(p.canvasHeight));
  const auto frame = CheckedProduct64(static_cast<std::uint32_t>(frameWidth),
                                      static_cast<std::uint32_t>(frameHeight));
  return canvas && frame &&
         (*canvas <= *frame || CanvasWithinFile(*canvas, fileLength, kCanvasPixelsPerFileByte));
}

struct DecoderDeleter {
  void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
};

// Feeds the bytes [from, to) of the file to the decoder; false when a read
// fails or the decoder refuses them.
VP8StatusCode Feed(FileReader& file, WebPIDecoder* decoder, std::uint8_t* buffer,
                   std::uint64_t from, std::uint64_t to) {
  VP8StatusCode status = VP8_STATUS_SUSPENDED;
  for (std::uint64_t at = from; at < to && status == VP8_STATUS_SUSPENDED;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kFeedBytes, to - at));
    if (!file.Read(at, buffer, count)) return VP8_STATUS_NOT_ENOUGH_DATA;
    status = WebPIAppend(decoder, buffer, count);
    at += count;
  }
  return status;
}

}  // namespace

struct WebpCodec::State {
  Stream file;
  std::uint64_t fileLength = 0;
  Image* image = nullptr;
  Layout layout = Layout::Broken;
  Picture picture;
  WebPBitstreamFeatures features{};
};

WebpCodec::WebpCodec() : state_(std::make_unique<State>()) {}

WebpCodec::~WebpCodec() { Close(); }

int WebpCodec::Close() {
  *state_ = State{};
  return 1;
}

int WebpCodec::OpenRead(const SourceFile& source, Image* image) {
  Close();
  State& s = *state_;
  if (!image) return 0;
  s.file = OpenStream(source);
  if (!s.file) return 0;
  s.fileLength = FileLength(s.file.get());
  FileReader file(s.file.get());
  std::uint8_t riff[12];
  if (!file.Read(0, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WEBP", 4) != 0)
    return Close(), 0;

  // A WebP file from here on: what is wrong with it is this reader's to say.
  s.image = image;
  std::uint32_t riffSize = 0;
  ByteReader(riff, sizeof riff).U32LE(4, riffSize);
  const std::uint64_t riffEnd = std::uint64_t{riffSize} + 8;
  const bool cut = riffEnd > s.fileLength;
  s.layout = ReadLayout(file, std::min(riffEnd, s.fileLength), s.picture);
  if (s.layout == Layout::Broken && cut) s.layout = Layout::Truncated;
  if (s.layout != Layout::Ready) return 1;

  // The bitstream's own header: its size, and for VP8L whether it holds
  // alpha. The first bytes of the chunk are enough.
  std::uint8_t head[64];
  const Chunk& imageChunk = s.picture.bits.image;
  const auto headBytes = static_cast<std::size_t>(
      std::min<std::uint64_t>(sizeof head, imageChunk.End() - imageChunk.offset));
  if (!file.Read(imageChunk.offset, head, headBytes) ||
      WebPGetFeatures(head, headBytes, &s.features) != VP8_STATUS_OK) {
    s.layout = Layout::Broken;
    return 1;
  }
  if (!s.picture.canvasKnown) {
    s.picture.canvasWidth = s.features.width;
    s.picture.canvasHeight = s.features.height;
    s.picture.alpha = s.features.has_alpha != 0;
  }
  return 1;
}

int WebpCodec::ReadImage() {
  State& s = *state_;
  if (!s.image) return Close(), 0;
  if (s.layout == Layout::Truncated) ReportFailure(FailureCause::SourceTruncated);
  if (s.layout != Layout::Ready) {
    ReportFailure(FailureCause::Other, "WebP: broken file");
    return Close(), 0;
  }
  const Picture& p = s.picture;
  const std::int32_t width = s.features.width, height = s.features.height;
  // A still picture is exactly its canvas; a frame lies inside it.
  const bool fits = p.frames == 0 ? width == p.canvasWidth && height == p.canvasHeight && !p.x && !p.y
                                  : std::int64_t{p.x} + width <= p.canvasWidth &&
                                        std::int64_t{p.y} + height <= p.canvasHeight;
  if (!fits) {
    ReportFailure(FailureCause::Other, "WebP: picture outside its canvas");
    return Close(), 0;
  }
  const std::uint32_t depth = p.alpha ? 32 : 24;
  if (!PictureFitsFile(width, height, depth, s.fileLength)) {
    ReportFailure(FailureCause::Other, "WebP: picture far larger than its file");
    return Close(), 0;
  }
  if (!CanvasFitsFile(p, width, height, s.fileLength)) {
    ReportFailure(FailureCause::Other, "WebP: canvas far larger than its frames");
    return Close(), 0;
  }
  Image& image = *s.image;
  if (image.Create(p.canvasWidth, p.canvasHeight, depth, 0) != 1) return Close(), 0;

  // Decoded straight into the picture's rows, at the frame's place; a
  // canvas the first frame does not cover stays transparent black.
  const std::size_t pixelBytes = depth / 8;
  const std::size_t start = static_cast<std::size_t>(p.y) * image.RowBytes() + p.x * pixelBytes;
  std::unique_ptr<WebPIDecoder, DecoderDeleter> decoder(
      WebPINewRGB(p.alpha ? MODE_ARGB : MODE_RGB, image.Pixels() + start, image.PixelBytes() - start,
                  image.RowBytes()));
  const auto buffer = AllocateUninitialized<std::uint8_t>(kFeedBytes);
  if (!decoder || !buffer) return Close(), 0;
  FileReader file(s.file.get());
  VP8StatusCode status = VP8_STATUS_SUSPENDED;
  if (p.bits.hasAlphaChunk)
    status = Feed(file, decoder.get(), buffer.get(), p.bits.alpha.offset, p.bits.alpha.Next());
  if (status == VP8_STATUS_SUSPENDED)
    status = Feed(file, decoder.get(), buffer.get(), p.bits.image.offset, p.bits.image.End());
  decoder.reset();
  if (status != VP8_STATUS_OK) {
    if (status == VP8_STATUS_SUSPENDED || status == VP8_STATUS_NOT_ENOUGH_DATA)
      ReportFailure(FailureCause::SourceTruncated);
    else
      ReportFailure(FailureCause::Other, "WebP: broken bitstream");
    return Close(), 0;
  }
  image.Flush();
  ReadMetadata(file, p.metadata, image.Metadata());
  if (p.frames > 1) ReportNoteOf(NoteKind::FrameOfFrames, p.frames);
  Close();
  return 1;
}

}  // namespace pixmill
