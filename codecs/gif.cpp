#include "codecs/gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "codecs/canvas_bound.h"
#include "engine/allocate.h"
#include "engine/checked_size.h"
#include "engine/report.h"

namespace pixmill {

namespace {

// An LZW code of b bits exists only while the table holds fewer than 2^b
// strings, so it stands for fewer than 2^b pixels: at most 4096 / 12 pixels
// a bit, and a file of n bytes holds at most about 2731·n pixels of a frame. A canvas beyond both that and a size
// cheap to fill is refused before it is made: a tiny file must not reserve
// gigabytes.
constexpr std::uint64_t kPixelsPerByteAtMost = 2731;

// The four passes of an interlaced frame: first row and row step.
constexpr std::uint32_t kPassStart[] = {0, 4, 2, 1};
constexpr std::uint32_t kPassStep[] = {8, 8, 4, 2};

int ReadFromStream(GifFileType* gif, GifByteType* out, int count) {
  if (count <= 0) return 0;
  return static_cast<int>(
      std::fread(out, 1, static_cast<std::size_t>(count), static_cast<std::FILE*>(gif->UserData)));
}

// Rows of the frame, in the order the file stores them, as canvas rows.
template <class Visit>
bool ForEachStoredRow(std::uint32_t height, bool interlaced, Visit visit) {
  if (!interlaced) {
    for (std::uint32_t y = 0; y < height; ++y)
      if (!visit(y)) return false;
    return true;
  }
  for (int pass = 0; pass < 4; ++pass)
    for (std::uint32_t y = kPassStart[pass]; y < height; y += kPassStep[pass])
      if (!visit(y)) return false;
  return true;
}

// An application extension "XMP DataXMP" holds the packet as raw bytes,
// which a reader of sub-blocks takes for a chain of blocks whose length
// bytes are the packet's own, ended by a 258-byte trailer (01 FF FE ... 01
// 00) that brings any such chain to its end. The packet is the chain's
// bytes up to the trailer's first byte, which no XML text holds.
constexpr char kXmpApplication[] = "XMP DataXMP";
constexpr std::size_t kMaximumXmpBytes = std::size_t{4} << 20;

bool IsXmpApplication(int code, const GifByteType* block) {
  return code == APPLICATION_EXT_FUNC_CODE && block && block[0] == 11 &&
         std::memcmp(block + 1, kXmpApplication, 11) == 0;
}

// Reads the rest of an extension's blocks; an XMP packet goes into `xmp`
// when it is still empty.
bool SkipExtension(GifFileType* gif, int code, GifByteType* block, std::string& xmp) {
  const bool collect = xmp.empty() && IsXmpApplication(code, block);
  std::string packet;
  while (block) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
    if (block && collect && packet.size() <= kMaximumXmpBytes)
      packet.append(reinterpret_cast<const char*>(block), std::size_t{block[0]} + 1);
  }
  if (collect && packet.size() <= kMaximumXmpBytes) xmp = packet.substr(0, packet.find('\x01'));
  return true;
}

}  // namespace

void GifReader::GifCloser::operator()(GifFileType* gif) const {
  int error = 0;
  DGifCloseFile(gif, &error);
}

int GifReader::Close() {
  state_.gif.reset();
  state_ = State{};
  return 1;
}

int GifReader::OpenRead(const SourceFile& source, Image* image) {
  Close();
  State& s = state_;
  if (!image) return 0;
  s.file = OpenStream(source);
  if (!s.file) return 0;
  s.fileLength = FileLength(s.file.get());
  char signature[6] = {};
  if (std::fread(signature, 1, sizeof signature, s.file.get()) != sizeof signature ||
      (std::memcmp(signature, "GIF87a", 6) != 0 && std::memcmp(signature, "GIF89a", 6) != 0) ||
      !SeekTo(s.file.get(), 0))
    return Close(), 0;
  s.image = image;
  return 1;
}

int GifReader::ReadImage() {
  State& s = state_;
  if (!s.image) return Close(), 0;
  // The signature alone made the file ours: a screen descriptor or colour
  // table cut short is a damaged GIF, not some other kind of file.
  int error = 0;
  s.gif.reset(DGifOpen(s.file.get(), &ReadFromStream, &error));
  if (!s.gif) {
    // giflib says "no screen descriptor" for a descriptor or table cut short.
    if (error == D_GIF_ERR_READ_FAILED || error == D_GIF_ERR_NO_SCRN_DSCR)
      ReportFailure(FailureCause::SourceTruncated);
    return Close(), 0;
  }
  if (!ReadFirstFrame()) {
    if (s.gif->Error == D_GIF_ERR_READ_FAILED || s.gif->Error == D_GIF_ERR_EOF_TOO_SOON)
      ReportFailure(FailureCause::SourceTruncated);
    return Close(), 0;
  }
  s.image->Flush();
  if (s.shortFrame) {
    // Past a damaged frame the records cannot be told apart: no count.
    ReportNoteOf(NoteKind::ShortGifFrame, 0);
  } else {
    const std::uint32_t frames = 1 + CountFrames();
    if (frames > 1) ReportNoteOf(NoteKind::FrameOfFrames, frames);
  }
  s.image->Metadata().xmp = std::move(s.xmp);
  Close();
  return 1;
}

bool GifReader::ReadFirstFrame() {
  GifFileType* gif = state_.gif.get();
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return false;
    if (record == TERMINATE_RECORD_TYPE) return false;  // no frame at all
    if (record == IMAGE_DESC_RECORD_TYPE) break;
    if (record != EXTENSION_RECORD_TYPE) return false;
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR ||
        !SkipExtension(gif, code, block, state_.xmp))
      return false;
  }
  if (DGifGetImageDesc(gif) == GIF_ERROR) return false;

  const GifImageDesc& frame = gif->Image;
  if (frame.Left < 0 || frame.Top < 0 || frame.Width < 1 || frame.Height < 1) return false;
  // A screen of no size (some writers leave it out) is the frame's extent.
  const auto right = static_cast<std::uint32_t>(frame.Left) + static_cast<std::uint32_t>(frame.Width);
  const auto bottom = static_cast<std::uint32_t>(frame.Top) + static_cast<std::uint32_t>(frame.Height);
  const std::uint32_t width = gif->SWidth > 0 ? static_cast<std::uint32_t>(gif->SWidth) : right;
  const std::uint32_t height = gif->SHeight > 0 ? static_cast<std::uint32_t>(gif->SHeight) : bottom;
  const auto canvas = CheckedProduct64(width, height);
  if (!canvas || !CanvasWithinFile(*canvas, state_.fileLength, kPixelsPerByteAtMost)) return false;
  return DecodeFrame(width, height);
}

bool GifReader::DecodeFrame(std::uint32_t canvasWidth, std::uint32_t canvasHeight) {
  GifFileType* gif = state_.gif.get();
  Image& image = *state_.image;
  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  // Without a colour table the indices mean nothing.
  if (!map || !map->Colors || map->ColorCount < 1 || map->ColorCount > 256) return false;
  if (image.Create(static_cast<std::int32_t>(canvasWidth), static_cast<std::int32_t>(canvasHeight),
                   8, 256) != 1)
    return false;
  PaletteEntry* palette = image.Palette();
  for (int i = 0; i < 256; ++i) palette[i] = PaletteEntry{};
  for (int i = 0; i < map->ColorCount; ++i)
    palette[i] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue, 0};

  // What the first frame leaves uncovered shows the screen's background.
  if (gif->SColorMap && gif->SBackGroundColor >= 0 && gif->SBackGroundColor < 256)
    std::memset(image.Pixels(), gif->SBackGroundColor, image.PixelBytes());

  const auto frameWidth = static_cast<std::uint32_t>(frame.Width);
  const auto left = static_cast<std::uint32_t>(frame.Left);
  const auto top = static_cast<std::uint32_t>(frame.Top);
  const auto line = AllocateUninitialized<GifPixelType>(frameWidth);
  if (!line) return false;
  // The part of each frame row inside the canvas; the rest is decoded and
  // dropped.
  const std::uint32_t visible = left < canvasWidth ? std::min(frameWidth, canvasWidth - left) : 0;
  std::uint32_t rowsRead = 0;
  const bool whole = ForEachStoredRow(static_cast<std::uint32_t>(frame.Height), frame.Interlace,
                                      [&](std::uint32_t y) {
    if (DGifGetLine(gif, line.get(), frame.Width) == GIF_ERROR) return false;
    if (top + y < canvasHeight && visible)
      std::memcpy(image.Row(static_cast<std::int32_t>(top + y)) + left, line.get(), visible);
    ++rowsRead;
    return true;
  });
  if (whole) return true;
  // A frame whose data stops before its last row while the file goes on
  // (the end code comes early, or the data blocks end) keeps the rows it
  // gave, the rest showing the background, and the report says so. One that
  // gives no row, or a file that ends inside the frame, is unreadable, as a
  // file cut short is in every format.
  const bool dataEndedEarly =
      gif->Error == D_GIF_ERR_EOF_TOO_SOON || gif->Error == D_GIF_ERR_IMAGE_DEFECT;
  if (rowsRead == 0 || !dataEndedEarly) return false;
  state_.shortFrame = true;
  return true;
}

// The frames after the first, skipped without decoding; counting stops at
// the first damage, as the first frame is already whole.
std::uint32_t GifReader::CountFrames() {
  GifFileType* gif = state_.gif.get();
  std::uint32_t more = 0;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return more;
    int code = 0;
    GifByteType* block = nullptr;
    switch (record) {
      case IMAGE_DESC_RECORD_TYPE:
        if (DGifGetImageDesc(gif) == GIF_ERROR || DGifGetCode(gif, &code, &block) == GIF_ERROR)
          return more;
        while (block)
          if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return more;
        ++more;
        break;
      case EXTENSION_RECORD_TYPE:
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR ||
            !SkipExtension(gif, code, block, state_.xmp))
          return more;
        break;
      default: return more;
    }
  }
}

}  // namespace pixmill
