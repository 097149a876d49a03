#include "codecs/tiff.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "codecs/exif.h"
#include "codecs/tiff_exif.h"
#include "engine/allocate.h"
#include "engine/checked_size.h"
#include "engine/file_util.h"
#include "engine/scratch_store.h"
#include "engine/target_file.h"
#include "codecs/loader.h"

namespace pixmill {

namespace {

// libtiff's messages reach nobody; the codec only looks at results. Set
// once for the whole process, before the first handle is opened.
void SilenceLibtiff() {
  static const bool silenced = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)silenced;
}

struct TiffCloser {
  void operator()(TIFF* tif) const {
    if (tif) TIFFClose(tif);
  }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// The most bytes a scheme can decode from one stored byte, for the schemes
// where that is bounded and known.
std::uint64_t MaxExpansion(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;  // two bytes repeat one up to 128 times
    case COMPRESSION_LZW: return 3641;     // a code of 9 bits or more yields at most 4096 bytes
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1032;
    default: return 0;
  }
}

// Schemes whose expansion has no useful bound (JPEG, fax, ...) still may
// not turn a few bytes into gigabytes: the raster may take a fixed allowance
// plus a generous amount per stored byte. A blank fax page of 600 dpi needs
// about 140 MB of raster from a few hundred bytes, well inside it.
constexpr std::uint64_t kUnboundedRasterAllowance = std::uint64_t{256} << 20;
constexpr std::uint64_t kUnboundedRasterPerStoredByte = 4096;

// Whether the stored strips or tiles can hold the picture the header
// claims: each must lie inside the file, and together they must be able to
// decode to the full sample data. Checked before the raster is made, so a
// tiny file with huge dimensions or bogus offsets costs nothing.
bool DataCanFillImage(TIFF* tif, std::uint32_t height, std::uint64_t rasterBytes) {
  const std::uint64_t fileSize = TIFFGetSizeProc(tif)(TIFFClientdata(tif));
  const bool tiled = TIFFIsTiled(tif) != 0;
  const std::uint32_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  if (pieces == 0) return false;
  std::uint64_t stored = 0;
  for (std::uint32_t i = 0; i < pieces; ++i) {
    int error = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &error);
    const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, i, &error);
    if (error || offset > fileSize || bytes > fileSize - offset) return false;
    stored += bytes;
  }
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  const std::uint64_t ratio = MaxExpansion(compression);
  if (ratio == 0) {
    const auto earned = CheckedProduct64(stored, kUnboundedRasterPerStoredByte);
    return !earned || rasterBytes <= *earned || rasterBytes - *earned <= kUnboundedRasterAllowance;
  }
  std::uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  const std::uint64_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
  const auto needed = tiled ? CheckedProduct64(TIFFTileSize64(tif), pieces)
                           : CheckedProduct64(TIFFScanlineSize64(tif), height, planes);
  return needed && *needed / ratio <= stored;
}

// libtiff writes a file as its strips fill, each preceded by a seek to
// where the strip goes. For a new file that is always the current end, so
// such seeks cost nothing here and the strips reach the disk in the stream's
// large blocks instead of one seek and one write system call per strip.
struct OutputClient {
  Stream stream;
  std::uint64_t position = 0;
  std::uint64_t end = 0;
};

tmsize_t ClientRead(thandle_t, void*, tmsize_t) { return 0; }  // a new file is never read back

tmsize_t ClientWrite(thandle_t handle, void* data, tmsize_t size) {
  auto* client = static_cast<OutputClient*>(handle);
  if (size < 0) return -1;
  const auto bytes = static_cast<std::size_t>(size);
  if (std::fwrite(data, 1, bytes, client->stream.get()) != bytes) return -1;
  client->position += bytes;
  client->end = std::max(client->end, client->position);
  return size;
}

toff_t ClientSeek(thandle_t handle, toff_t offset, int whence) {
  auto* client = static_cast<OutputClient*>(handle);
  std::uint64_t target = offset;
  if (whence == SEEK_CUR) target = client->position + offset;
  if (whence == SEEK_END) target = client->end + offset;
  if (target != client->position) {
    if (!SeekTo(client->stream.get(), target)) return static_cast<toff_t>(-1);
    client->position = target;
  }
  return target;
}

int ClientClose(thandle_t) { return 0; }  // the codec finishes the stream itself

toff_t ClientSize(thandle_t handle) { return static_cast<OutputClient*>(handle)->end; }

int ClientMap(thandle_t, void**, toff_t*) { return 0; }

void ClientUnmap(thandle_t, void*, toff_t) {}

constexpr std::array<std::uint16_t, 256> kGrayRamp = [] {
  std::array<std::uint16_t, 256> ramp{};
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint16_t>(i * 256);
  return ramp;
}();

void SetWriterTags(TIFF* tif, std::uint32_t depth, std::uint32_t width, std::uint32_t height) {
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (depth == 24) {
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  } else {
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    // libtiff copies the tables.
    auto* ramp = const_cast<std::uint16_t*>(kGrayRamp.data());
    TIFFSetField(tif, TIFFTAG_COLORMAP, ramp, ramp, ramp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
  }
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0xFFFFFFFFu));
}

// The profile, XMP packet and EXIF of the first directory. The file's own
// Orientation tag is the reader's to apply, so none is taken here.
void TakeMetadata(TIFF* tif, ImageMetadata& metadata) {
  std::uint32_t bytes = 0;
  void* data = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &bytes, &data) == 1 && data)
    metadata.icc.assign(static_cast<const std::uint8_t*>(data),
                        static_cast<const std::uint8_t*>(data) + bytes);
  if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &bytes, &data) == 1 && data)
    metadata.xmp.assign(static_cast<const char*>(data), bytes);
  metadata.exif = ReadExifOfTiff(tif);  // last: it leaves the image directory
}

// The writer's profile (only an RGB one, and only for RGB files), the EXIF
// texts TIFF has tags of its own for, and XMP.
void SetMetadataTags(TIFF* tif, std::uint32_t depth, const ImageMetadata& metadata) {
  const std::vector<std::uint8_t>& icc = metadata.icc;
  if (depth == 24 && ProfileColorSpace(icc) == kProfileRgb && icc.size() <= 0xFFFFFFFFu)
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
  for (const ExifText& text : ExifMainTexts(metadata.exif))
    if (!text.text.empty()) TIFFSetField(tif, text.tag, text.text.c_str());
  if (!metadata.xmp.empty() && metadata.xmp.size() <= 0xFFFFFFFFu)
    TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(metadata.xmp.size()),
                 metadata.xmp.data());
}

}  // namespace

struct TiffCodec::State {
  OutputClient output;  // declared before the handle, which writes into it
  TiffHandle tif;
  bool openForRead = false;
  bool openForWrite = false;
  std::string path;
  std::uint32_t depth = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Image* image = nullptr;
};

TiffCodec::TiffCodec() : state_(std::make_unique<State>()) {}

TiffCodec::~TiffCodec() { Close(); }

int TiffCodec::Close() {
  // TIFFClose writes the directory of a file being written, into the
  // output stream, so the handle goes first.
  state_->tif.reset();
  *state_ = State{};
  return 1;
}

int TiffCodec::OpenRead(const std::string& path, Image* image) {
  Close();
  State& s = *state_;
  if (!image) return 0;
  SilenceLibtiff();
  s.tif.reset(TIFFOpen(path.c_str(), "r"));
  if (!s.tif) return 0;
  TIFFGetField(s.tif.get(), TIFFTAG_IMAGEWIDTH, &s.width);
  TIFFGetField(s.tif.get(), TIFFTAG_IMAGELENGTH, &s.height);
  if (s.width == 0 || s.height == 0) return Close(), 0;
  s.path = path;
  s.image = image;
  s.openForRead = true;
  return 1;
}

// These checks come here rather than in OpenRead: the file is a TIFF, so one
// we cannot decode ends the load as unreadable instead of being offered to
// the readers after this one.
int TiffCodec::ReadImage() {
  State& s = *state_;
  if (!s.openForRead) return Close(), 0;
  TIFF* tif = s.tif.get();
  // The RGBA interface does not stop at a strip it cannot decode: it leaves
  // it black and reports success, so a scheme this libtiff lacks would
  // "convert" into an empty picture.
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (!TIFFIsCODECConfigured(compression)) return Close(), 0;
  const auto rasterBytes = CheckedProduct32(s.width, s.height, 4);
  if (!rasterBytes || !DataCanFillImage(tif, s.height, *rasterBytes)) return Close(), 0;

  Image& image = *s.image;
  const auto width = static_cast<std::int32_t>(s.width);
  const auto height = static_cast<std::int32_t>(s.height);
  const bool reusable = image.Width() == width && image.Height() == height && image.Depth() == 24;
  if (!reusable && image.Create(width, height, 24, 0) != 1) return Close(), 0;

  ScratchStore raster;
  if (!raster.Create(*rasterBytes)) return Close(), 0;
  // The store's mapping is page-aligned, so it serves as an array of words.
  auto* rgba = reinterpret_cast<std::uint32_t*>(raster.Data());
  if (TIFFReadRGBAImage(tif, s.width, s.height, rgba, 0) == 0) return Close(), 0;

  // The raster's first row is the bottom of the picture.
  for (std::uint32_t y = 0; y < s.height; ++y) {
    const std::uint32_t* src = rgba + static_cast<std::size_t>(s.height - 1 - y) * s.width;
    std::uint8_t* dst = image.Row(static_cast<std::int32_t>(y));
    for (std::uint32_t x = 0; x < s.width; ++x, dst += 3) {
      dst[0] = static_cast<std::uint8_t>(TIFFGetR(src[x]));
      dst[1] = static_cast<std::uint8_t>(TIFFGetG(src[x]));
      dst[2] = static_cast<std::uint8_t>(TIFFGetB(src[x]));
    }
  }
  image.Flush();
  TakeMetadata(tif, image.Metadata());
  Close();
  return 1;
}

int TiffCodec::OpenWrite(const std::string& path, Image* image, std::uint32_t depth) {
  Close();
  State& s = *state_;
  if ((depth != 8 && depth != 24) || !image || image->Width() < 1 || image->Height() < 1)
    return 0;
  SilenceLibtiff();
  // "l": little-endian. The fill order stays libtiff's default for a new
  // file, most significant bit first, which writes sample bytes unchanged.
  // The "H" (host) letter is not used: libtiff 4.5.0 maps it to the
  // configured HOST_FILLORDER, LSB2MSB on x86, and would then bit-reverse
  // every byte it writes.
  s.output.stream = OpenOutputStream(path);
  if (!s.output.stream) return Close(), 0;
  s.tif.reset(TIFFClientOpen(path.c_str(), "wl", &s.output, ClientRead, ClientWrite, ClientSeek,
                             ClientClose, ClientSize, ClientMap, ClientUnmap));
  if (!s.tif) return Close(), 0;
  s.depth = depth;
  s.path = path;
  s.image = image;
  s.width = static_cast<std::uint32_t>(image->Width());
  s.height = static_cast<std::uint32_t>(image->Height());
  s.openForWrite = true;
  return 1;
}

int TiffCodec::WriteImage() {
  State& s = *state_;
  if (!s.openForWrite || s.width == 0 || s.height == 0) return Close(), 0;
  TIFF* tif = s.tif.get();

  Image converted;
  const Image* source = s.image;
  if (source->Depth() != s.depth || source->ColorCount() != 0) {
    if (source->ConvertDepth(converted, s.depth, 0) != 1) return Close(), 0;
    source = &converted;
  }
  const ExifDirectoryOffsets exif = WriteExifDirectories(tif, s.image->Metadata().exif);
  SetWriterTags(tif, s.depth, s.width, s.height);
  if (!s.image->Metadata().Empty()) SetMetadataTags(tif, s.depth, s.image->Metadata());
  SetExifPointers(tif, exif);

  const auto rowBytes = static_cast<std::size_t>(source->RowBytes());
  const std::size_t bufferBytes =
      std::max<std::size_t>(static_cast<std::size_t>(TIFFScanlineSize64(tif)), rowBytes) + 4;
  const auto row = AllocateArray<std::uint8_t>(bufferBytes);
  if (!row) return Close(), 0;
  for (std::uint32_t y = 0; y < s.height; ++y) {
    std::memcpy(row.get(), source->Row(static_cast<std::int32_t>(y)), rowBytes);
    if (TIFFWriteScanline(tif, row.get(), y, 0) < 0) return Close(), 0;
  }
  // TIFFClose reports nothing; flushing first makes a failed write of the
  // last strip or of the directory a failed WriteImage, and so does a
  // failure of the stream's last buffered bytes.
  const bool flushed = TIFFFlush(tif) == 1;
  s.tif.reset();
  const bool finished = flushed && FinishStream(s.output.stream);
  Close();
  return finished ? 1 : 0;
}

ConvertStatus ConvertToTiff(const char* source, const char* target, int grayscale) {
  if (!source || !target) return BadArgument;
  const std::uint32_t depth = grayscale == 1 ? 8 : 24;
  return RunConversion(source, target, 0, OutputHolds::ProfileAndMetadata,
                       [depth](const std::string& path, Image& image) {
    TiffCodec writer;
    return writer.OpenWrite(path, &image, depth) == 1 && writer.WriteImage() == 1;
  });
}

}  // namespace pixmill
