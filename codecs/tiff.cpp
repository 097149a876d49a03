#include "codecs/tiff.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>
#include <new>
#include <optional>

#include "codecs/exif.h"
#include "codecs/tiff_exif.h"
#include "engine/allocate.h"
#include "engine/checked_size.h"
#include "engine/file_util.h"
#include "engine/report.h"
#include "engine/scratch_store.h"
#include "engine/target_file.h"
#include "codecs/convert.h"
#include "codecs/metadata_step.h"
#include "platform/platform.h"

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

// The bytes of the file that the strips or tiles lie in, each byte counted
// once: pieces may share their data (one small deflate stream named by every
// strip), so what their byte counts add up to says nothing about what the
// file holds. Nothing when a piece does not lie inside the file.
std::optional<std::uint64_t> StoredBytes(TIFF* tif, std::uint32_t pieces, std::uint64_t fileSize) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
  extents.reserve(pieces);
  for (std::uint32_t i = 0; i < pieces; ++i) {
    int error = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &error);
    const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, i, &error);
    if (error || offset > fileSize || bytes > fileSize - offset) return std::nullopt;
    extents.emplace_back(offset, offset + bytes);
  }
  std::sort(extents.begin(), extents.end());
  std::uint64_t stored = 0, coveredTo = 0;
  for (const auto& [from, to] : extents) {
    const std::uint64_t start = std::max(from, coveredTo);
    if (to > start) stored += to - start;
    coveredTo = std::max(coveredTo, to);
  }
  return stored;
}

// A tile may reach past the picture's edges, but one far larger than the
// picture makes libtiff hold buffers of the tile's size (a fax tile's runs
// are sized by its width) that no stored byte pays for.
bool TilesFitPicture(TIFF* tif, std::uint64_t rasterBytes) {
  std::uint32_t tileWidth = 0, tileLength = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
  const auto tileBytes = CheckedProduct64(tileWidth, tileLength, 4);
  return tileBytes && *tileBytes <= rasterBytes + kUnboundedRasterAllowance;
}

// Whether the stored strips or tiles can hold the picture the header
// claims: each must lie inside the file, and the bytes they lie in must be
// able to decode to the full sample data. Checked before the raster is made,
// so a tiny file with huge dimensions, bogus offsets or strips that all
// share one stream costs nothing.
bool DataCanFillImage(TIFF* tif, std::uint32_t height, std::uint64_t rasterBytes) {
  const std::uint64_t fileSize = TIFFGetSizeProc(tif)(TIFFClientdata(tif));
  const bool tiled = TIFFIsTiled(tif) != 0;
  if (tiled && !TilesFitPicture(tif, rasterBytes)) return false;
  const std::uint32_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  if (pieces == 0) return false;
  const auto storedBytes = StoredBytes(tif, pieces, fileSize);
  if (!storedBytes) return false;
  const std::uint64_t stored = *storedBytes;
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

// libtiff reads a file it opens itself from a memory mapping of it, and a
// mapped file that another program truncates kills the process with SIGBUS
// (on Windows an in-page error) as soon as a lost page is touched. So the
// source is opened through a stream of our own, and what libtiff takes for
// its mapping is a copy of the file in a pixel store of ours, read once when
// the file is opened: libtiff then decodes exactly as it does from a mapped
// file, and nobody can pull the bytes away from under it. A source that
// shrinks while it is copied is a truncated file. One too large for a store
// is read through the stream, where a read that comes back short is noted.
struct InputClient {
  Stream stream;
  std::uint64_t position = 0;             // where libtiff stands
  std::optional<std::uint64_t> streamAt;  // where the stream stands, when known
  std::uint64_t sizeAtOpen = 0;
  std::unique_ptr<ScratchStore> copy;  // the whole file, when it was copied
  bool copyFailed = false;             // a store could not be made for it
  bool copyCut = false;                // the file ended before its copy did
  bool shortRead = false;
  int readError = 0;
  // libtiff says when a strip or tile cannot be decoded, and the RGBA
  // interface goes on with that part unfilled: an error said while the
  // pixels are decoded marks the source damaged. Those said while the
  // directory is read are about tags, and a failed open speaks for itself.
  bool decoding = false;
  bool damaged = false;
};

// Every handler returns 1, "handled": the process-wide (silent) handlers
// are not called.
int NoteDecodeError(TIFF*, void* client, const char*, const char*, va_list) {
  auto* in = static_cast<InputClient*>(client);
  if (in->decoding) in->damaged = true;
  return 1;
}

// Most warnings while decoding are about odd but intact data (old-style
// LZW codes, a JPEG strip's sampling); two say that data is damaged:
// libjpeg's corrupt-data warnings, which a JPEG-coded strip hands on as
// warnings, and a run-length strip that claims more than its rows hold.
bool IsDamageWarning(const char* message) {
  return std::strstr(message, "Corrupt JPEG data") || std::strstr(message, "to avoid buffer overrun");
}

int NoteDecodeWarning(TIFF*, void* client, const char*, const char* format, va_list arguments) {
  auto* in = static_cast<InputClient*>(client);
  if (!in->decoding || !format) return 1;
  char message[256];
  if (std::vsnprintf(message, sizeof message, format, arguments) >= 0 && IsDamageWarning(message))
    in->damaged = true;
  return 1;
}

void NoteFailedRead(InputClient& in, std::FILE* f) {
  in.shortRead = true;
  if (std::ferror(f)) {
    in.readError = errno != 0 ? errno : EIO;
    in.streamAt.reset();
  }
  std::clearerr(f);
}

tmsize_t InputRead(thandle_t handle, void* data, tmsize_t size) {
  auto* in = static_cast<InputClient*>(handle);
  if (size < 0) return -1;
  std::FILE* f = in->stream.get();
  if (in->streamAt != in->position) {
    if (!SeekTo(f, in->position)) {
      in->streamAt.reset();
      in->shortRead = true;
      return 0;
    }
    in->streamAt = in->position;
  }
  const auto wanted = static_cast<std::size_t>(size);
  const std::size_t got = std::fread(data, 1, wanted, f);
  in->position += got;
  in->streamAt = in->position;
  if (got < wanted) NoteFailedRead(*in, f);
  return static_cast<tmsize_t>(got);
}

tmsize_t InputWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t InputSize(thandle_t handle) {
  auto* in = static_cast<InputClient*>(handle);
  if (in->copy) return in->copy->Size();  // the file as libtiff sees it
  const auto length = platform::StreamLength(in->stream.get());
  in->streamAt = length;  // the stream now stands at the end
  return length.value_or(0);
}

toff_t InputSeek(thandle_t handle, toff_t offset, int whence) {
  auto* in = static_cast<InputClient*>(handle);
  std::uint64_t target = offset;
  if (whence == SEEK_CUR) target = in->position + offset;
  if (whence == SEEK_END) target = InputSize(handle) + offset;
  in->position = target;  // the stream follows at the next read
  return target;
}

int InputClose(thandle_t) { return 0; }  // the codec closes the stream itself

// A store for the copy, or nothing; never throws, as it runs inside libtiff,
// which an exception must not cross.
std::unique_ptr<ScratchStore> StoreForCopy(std::uint32_t bytes) noexcept {
  try {
    std::unique_ptr<ScratchStore> copy(new (std::nothrow) ScratchStore);
    if (copy && copy->Create(bytes)) return copy;
  } catch (...) {
  }
  return nullptr;
}

// libtiff asks for the mapping right after it has read the header.
int InputMap(thandle_t handle, void** base, toff_t* size) {
  auto* in = static_cast<InputClient*>(handle);
  const auto bytes = FitIn32(in->sizeAtOpen);
  if (!bytes || *bytes == 0) return 0;  // read through the stream instead
  auto copy = StoreForCopy(*bytes);
  if (!copy) {
    in->copyFailed = true;
    return 0;
  }
  std::FILE* f = in->stream.get();
  in->streamAt.reset();
  if (!SeekTo(f, 0)) {
    in->copyCut = true;
    return 0;
  }
  const std::size_t got = std::fread(copy->Data(), 1, *bytes, f);
  in->streamAt = got;
  if (got < *bytes) {
    NoteFailedRead(*in, f);
    in->copyCut = true;
    return 0;
  }
  *base = copy->Data();
  *size = *bytes;
  in->copy = std::move(copy);
  return 1;
}

void InputUnmap(thandle_t, void*, toff_t) {}  // the copy goes with the codec

// After a decode: false when the source could not be read whole, with the
// cause recorded: it shrank under us (a short read and a file now smaller
// than when it was opened), a read failed, or there was no room for its copy.
// A short read in a file that kept its size is libtiff's to judge.
bool SourceStayedWhole(InputClient& in) {
  if (in.copyFailed) return false;  // the store said why
  if (!in.copyCut && !in.shortRead && in.readError == 0) return true;
  const auto now = platform::StreamLength(in.stream.get());
  in.streamAt = now;
  if (!now || *now < in.sizeAtOpen) {
    ReportFailure(FailureCause::SourceTruncated, "the file became shorter while it was read");
    return false;
  }
  if (in.readError != 0) {
    ReportSystemFailure(in.readError);
    return false;
  }
  return !in.copyCut;
}

struct OpenOptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// A handle for reading from `in` whose messages reach the handlers above. The
// options are copied into the handle as it opens. Without them (no memory
// for a few bytes) the file still opens, only its damage goes unnoticed.
TIFF* OpenWatched(const std::string& path, InputClient& in) {
  const std::unique_ptr<TIFFOpenOptions, OpenOptionsFree> options(TIFFOpenOptionsAlloc());
  if (options) {
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), NoteDecodeError, &in);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), NoteDecodeWarning, &in);
  }
  return TIFFClientOpenExt(path.c_str(), "r", &in, InputRead, InputWrite, InputSeek, InputClose,
                           InputSize, InputMap, InputUnmap, options.get());
}

// Where stored pixel (x, y) of a w × h picture goes for an Orientation tag
// value: 1 to 4 are flips, 5 to 8 transpose (a picture of h × w) and then
// flip. Values outside 1 to 8 count as 1.
struct Orientation {
  std::uint16_t value = ORIENTATION_TOPLEFT;
  std::uint32_t width = 0, height = 0;  // as stored

  bool Transposed() const { return value >= ORIENTATION_LEFTTOP && value <= ORIENTATION_LEFTBOT; }
  std::uint32_t ShownWidth() const { return Transposed() ? height : width; }
  std::uint32_t ShownHeight() const { return Transposed() ? width : height; }

  void Place(std::uint32_t x, std::uint32_t y, std::uint32_t& shownX, std::uint32_t& shownY) const {
    switch (value) {
      case ORIENTATION_TOPRIGHT: shownX = width - 1 - x, shownY = y; break;
      case ORIENTATION_BOTRIGHT: shownX = width - 1 - x, shownY = height - 1 - y; break;
      case ORIENTATION_BOTLEFT: shownX = x, shownY = height - 1 - y; break;
      case ORIENTATION_LEFTTOP: shownX = y, shownY = x; break;
      case ORIENTATION_RIGHTTOP: shownX = height - 1 - y, shownY = x; break;
      case ORIENTATION_RIGHTBOT: shownX = height - 1 - y, shownY = width - 1 - x; break;
      case ORIENTATION_LEFTBOT: shownX = y, shownY = width - 1 - x; break;
      default: shownX = x, shownY = y; break;
    }
  }
};

Orientation OrientationOf(TIFF* tif, std::uint32_t width, std::uint32_t height) {
  Orientation o;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &o.value);
  o.width = width;
  o.height = height;
  return o;
}

bool CreateShown(Image& image, const Orientation& o) {
  const auto width = static_cast<std::int32_t>(o.ShownWidth());
  const auto height = static_cast<std::int32_t>(o.ShownHeight());
  const bool reusable = image.Width() == width && image.Height() == height && image.Depth() == 24;
  return reusable || image.Create(width, height, 24, 0) == 1;
}

// ---- Samples the RGBA interface does not render ------------------------
//
// Gray, palette and RGB pictures of any unsigned integer width up to 16
// bits, 24 or 32 bits, and 16, 32 or 64-bit IEEE floats, in strips or tiles,
// contiguous or planar, read piece by piece with libtiff's decoders and
// brought to 8 bits here. Extra samples (alpha) are dropped, the colour
// samples kept as stored.

struct SampleLayout {
  std::uint16_t bits = 0;
  std::uint16_t format = SAMPLEFORMAT_UINT;
  std::uint16_t samples = 1;  // per pixel, extra samples included
  std::uint16_t colours = 1;  // 1 (gray or palette index) or 3
  bool separate = false;      // one plane per sample
  bool whiteIsZero = false;
  bool palette = false;
  std::array<const std::uint16_t*, 3> map{};  // the palette's tables
  bool wideMap = false;  // entries of 16 bits rather than 8
  double low = 0.0, high = 1.0;  // the float range that maps to 0..255
};

constexpr std::uint16_t kMostSamples = 16;

bool SupportedWidth(std::uint16_t format, std::uint16_t bits) {
  if (format == SAMPLEFORMAT_IEEEFP) return bits == 16 || bits == 32 || bits == 64;
  if (format == SAMPLEFORMAT_UINT) return (bits >= 1 && bits <= 16) || bits == 24 || bits == 32;
  return false;
}

// Whether libtiff gives the samples of this width as whole host-order words
// (after its byte swapping); narrower and odd widths come as a bit string,
// most significant bit first.
bool WholeWords(std::uint16_t bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == 64; }

std::optional<SampleLayout> DescribeSamples(TIFF* tif) {
  SampleLayout l;
  std::uint16_t planar = PLANARCONFIG_CONTIG, extra = 0, photometric = 0;
  std::uint16_t* extraKinds = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extraKinds);
  // Pictures with dozens of extra samples are not photographs; they would
  // only make rows huge.
  if (!SupportedWidth(l.format, l.bits) || l.samples == 0 || l.samples > kMostSamples ||
      extra >= l.samples)
    return std::nullopt;
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
    photometric = l.samples - extra >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE: l.whiteIsZero = true; break;
    case PHOTOMETRIC_MINISBLACK: break;
    case PHOTOMETRIC_RGB: l.colours = 3; break;
    case PHOTOMETRIC_PALETTE: {
      if (l.format != SAMPLEFORMAT_UINT || l.bits > 16) return std::nullopt;
      std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
      if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) return std::nullopt;
      l.palette = true;
      l.map = {r, g, b};
      // Maps of 8-bit entries are common; read them as the RGBA interface does.
      const std::size_t entries = std::size_t{1} << l.bits;
      for (std::size_t i = 0; i < entries && !l.wideMap; ++i)
        l.wideMap = r[i] >= 256 || g[i] >= 256 || b[i] >= 256;
      break;
    }
    default: return std::nullopt;
  }
  if (l.samples < l.colours) return std::nullopt;
  l.separate = planar == PLANARCONFIG_SEPARATE && l.samples > 1;
  if (l.format == SAMPLEFORMAT_IEEEFP) {
    double low = 0.0, high = 0.0;
    const bool hasLow = TIFFGetField(tif, TIFFTAG_SMINSAMPLEVALUE, &low) == 1;
    const bool hasHigh = TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &high) == 1;
    if (hasLow && std::isfinite(low)) l.low = low;
    if (hasHigh && std::isfinite(high)) l.high = high;
    if (!(l.high > l.low) || !std::isfinite(l.high - l.low)) l.low = 0.0, l.high = 1.0;
  }
  return l;
}

float HalfToFloat(std::uint16_t half) {
  const int exponent = (half >> 10) & 0x1F;
  const int mantissa = half & 0x3FF;
  float magnitude;
  if (exponent == 0) magnitude = std::ldexp(static_cast<float>(mantissa), -24);
  else if (exponent == 31) magnitude = mantissa ? NAN : INFINITY;
  else magnitude = std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
  return (half & 0x8000) ? -magnitude : magnitude;
}

// Sample `index` of a row, as libtiff decoded it.
std::uint64_t RawSample(const SampleLayout& l, const std::uint8_t* row, std::uint64_t index) {
  if (WholeWords(l.bits)) {
    const std::uint8_t* p = row + index * (l.bits / 8);
    switch (l.bits) {
      case 8: return p[0];
      case 16: { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
      case 32: { std::uint32_t v; std::memcpy(&v, p, 4); return v; }
      case 64: { std::uint64_t v; std::memcpy(&v, p, 8); return v; }
      default:  // 24: three bytes in the host's order
        return std::endian::native == std::endian::little
                   ? p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16)
                   : p[2] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[0]} << 16);
    }
  }
  std::uint64_t bit = index * l.bits;
  std::uint32_t value = 0;
  for (int left = l.bits; left > 0;) {
    const std::uint8_t byte = row[bit / 8];
    const int used = static_cast<int>(bit % 8);
    const int take = std::min(left, 8 - used);
    value = (value << take) | ((byte >> (8 - used - take)) & ((1u << take) - 1));
    left -= take;
    bit += static_cast<std::uint64_t>(take);
  }
  return value;
}

std::uint8_t FloatLevel(const SampleLayout& l, double v) {
  const double t = (v - l.low) / (l.high - l.low);
  if (!(t > 0.0)) return 0;  // NaN too
  if (t >= 1.0) return 255;
  return static_cast<std::uint8_t>(std::floor(t * 255.0 + 0.5));
}

// An unsigned integer by its bit range, rounded: 16 bits as (v + 128) / 257.
std::uint8_t IntegerLevel(std::uint16_t bits, std::uint64_t v) {
  const std::uint64_t top = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  return static_cast<std::uint8_t>((v * 255 + top / 2) / top);
}

std::uint8_t Level(const SampleLayout& l, const std::uint8_t* row, std::uint64_t index) {
  const std::uint64_t raw = RawSample(l, row, index);
  std::uint8_t level;
  if (l.format == SAMPLEFORMAT_IEEEFP) {
    double v;
    if (l.bits == 16) {
      v = HalfToFloat(static_cast<std::uint16_t>(raw));
    } else if (l.bits == 32) {
      const auto word = static_cast<std::uint32_t>(raw);
      float f;
      std::memcpy(&f, &word, 4);
      v = f;
    } else {
      std::memcpy(&v, &raw, 8);
    }
    level = FloatLevel(l, v);
  } else {
    level = IntegerLevel(l.bits, raw);
  }
  return l.whiteIsZero ? static_cast<std::uint8_t>(255 - level) : level;
}

std::uint8_t MapLevel(const SampleLayout& l, int channel, std::uint64_t index) {
  const std::uint16_t entry = l.map[static_cast<std::size_t>(channel)][index];
  return static_cast<std::uint8_t>(l.wideMap ? entry >> 8 : entry);
}

constexpr std::uint64_t kPieceAllowance = std::uint64_t{16} << 20;

// What is read at once: one scanline of a strip or one tile, as stored.
struct PieceGrid {
  std::uint32_t width = 0, height = 0;  // of one piece
  std::uint64_t rowBytes = 0;           // of one piece row
  std::uint32_t bytes = 0;              // of one whole piece
};

// Strips are read a scanline at a time, tiles whole: the buffer holds one
// row or one tile.
std::optional<PieceGrid> GridOf(TIFF* tif, const SampleLayout& l, std::uint32_t width,
                                std::uint32_t height) {
  PieceGrid g;
  const bool tiled = TIFFIsTiled(tif) != 0;
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &g.width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &g.height);
  } else {
    g.width = width;
    g.height = 1;
  }
  if (g.width == 0 || g.height == 0) return std::nullopt;
  const auto bitsPerRow = CheckedProduct64(g.width, l.separate ? 1 : l.samples, l.bits);
  if (!bitsPerRow) return std::nullopt;
  g.rowBytes = (*bitsPerRow + 7) / 8;
  const auto bytes = CheckedProduct32(g.rowBytes, g.height);
  if (!bytes) return std::nullopt;
  g.bytes = *bytes;
  // A tile may be larger than the picture (a small picture in one large
  // tile), but not without bound: no more than the picture's own samples or
  // a fixed allowance.
  const auto pictureBytes = CheckedProduct64(TIFFScanlineSize64(tif), height, l.separate ? l.samples : 1);
  if (!pictureBytes || g.bytes > std::max<std::uint64_t>(*pictureBytes, kPieceAllowance))
    return std::nullopt;
  // The layout libtiff decodes into must be the one read here.
  const std::uint64_t libraryRow = tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif);
  if (libraryRow != g.rowBytes || (tiled && TIFFTileSize64(tif) != g.bytes)) return std::nullopt;
  return g;
}

class SampleReader {
 public:
  SampleReader(TIFF* tif, const SampleLayout& layout, const PieceGrid& grid, const Orientation& o,
               Image& image)
      : tif_(tif), l_(layout), grid_(grid), o_(o), image_(image) {}

  bool Read() {
    if (!buffer_.Create(grid_.bytes)) return false;
    // Planes past the colour ones (alpha) are not needed; a palette or gray
    // picture needs its first plane only.
    const std::uint32_t planes = l_.separate ? (l_.palette ? 1u : l_.colours) : 1u;
    for (std::uint32_t plane = 0; plane < planes; ++plane)
      for (std::uint32_t y = 0; y < o_.height; y += grid_.height)
        for (std::uint32_t x = 0; x < o_.width; x += grid_.width)
          if (!ReadPiece(x, y, plane)) return false;
    return true;
  }

 private:
  bool ReadPiece(std::uint32_t x0, std::uint32_t y0, std::uint32_t plane) {
    const std::uint32_t rows = std::min(grid_.height, o_.height - y0);
    const std::uint32_t columns = std::min(grid_.width, o_.width - x0);
    const auto sample = static_cast<std::uint16_t>(plane);
    if (TIFFIsTiled(tif_)) {
      const tmsize_t got = TIFFReadEncodedTile(tif_, TIFFComputeTile(tif_, x0, y0, 0, sample),
                                               buffer_.Data(), static_cast<tmsize_t>(grid_.bytes));
      if (got < 0 || static_cast<std::uint64_t>(got) < grid_.rowBytes * rows) return false;
    } else if (TIFFReadScanline(tif_, buffer_.Data(), y0, sample) != 1) {
      return false;
    }
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint8_t* row = buffer_.Data() + r * grid_.rowBytes;
      for (std::uint32_t c = 0; c < columns; ++c) PutPixel(x0 + c, y0 + r, row, c, plane);
    }
    return true;
  }

  void PutPixel(std::uint32_t x, std::uint32_t y, const std::uint8_t* row, std::uint32_t column,
                std::uint32_t plane) {
    std::uint32_t shownX = 0, shownY = 0;
    o_.Place(x, y, shownX, shownY);
    std::uint8_t* dst = image_.Row(static_cast<std::int32_t>(shownY)) + std::size_t{shownX} * 3;
    const std::uint64_t first = l_.separate ? column : std::uint64_t{column} * l_.samples;
    if (l_.palette) {
      const std::uint64_t index = RawSample(l_, row, first);
      for (int c = 0; c < 3; ++c) dst[c] = MapLevel(l_, c, index);
    } else if (l_.colours == 1) {
      dst[0] = dst[1] = dst[2] = Level(l_, row, first);
    } else if (l_.separate) {
      dst[plane] = Level(l_, row, first);
    } else {
      for (int c = 0; c < 3; ++c) dst[c] = Level(l_, row, first + static_cast<std::uint64_t>(c));
    }
  }

  TIFF* tif_;
  const SampleLayout& l_;
  const PieceGrid& grid_;
  const Orientation& o_;
  Image& image_;
  ScratchStore buffer_;
};

bool ReadSamples(TIFF* tif, const Orientation& o, Image& image) {
  const auto layout = DescribeSamples(tif);
  if (!layout) return false;
  const auto grid = GridOf(tif, *layout, o.width, o.height);
  if (!grid || !CreateShown(image, o)) return false;
  return SampleReader(tif, *layout, *grid, o, image).Read();
}

// ---- Pictures the RGBA interface renders --------------------------------

// libtiff's RGBA rendering of one picture, ended on every path.
struct RgbaRendering {
  TIFFRGBAImage image{};
  bool begun = false;

  RgbaRendering() = default;
  RgbaRendering(const RgbaRendering&) = delete;
  RgbaRendering& operator=(const RgbaRendering&) = delete;
  ~RgbaRendering() {
    if (begun) TIFFRGBAImageEnd(&image);
  }

  // Whether the interface renders this picture at all.
  bool Begin(TIFF* tif) {
    char message[1024] = "";
    begun = TIFFRGBAImageOK(tif, message) && TIFFRGBAImageBegin(&image, tif, 0, message);
    return begun;
  }
};

// libtiff's RGBA interface, as TIFFReadRGBAImage runs it. It applies the
// flips of Orientation 1 to 4 and gives 5 to 8 the flips of 1 to 4 alone,
// so for those the transposition is made here.
bool ReadThroughRgba(TIFFRGBAImage& rgba, const Orientation& o, std::uint32_t rasterBytes,
                     Image& image) {
  if (!CreateShown(image, o)) return false;
  ScratchStore raster;
  if (!raster.Create(rasterBytes)) return false;
  // The store's mapping is page-aligned, so it serves as an array of words.
  auto* words = reinterpret_cast<std::uint32_t*>(raster.Data());
  rgba.req_orientation = ORIENTATION_BOTLEFT;
  if (TIFFRGBAImageGet(&rgba, words, o.width, o.height) == 0) return false;

  const std::uint32_t w = o.width, h = o.height;
  // The raster's first row is the bottom of the picture.
  auto put = [](std::uint8_t* dst, std::uint32_t pixel) {
    dst[0] = static_cast<std::uint8_t>(TIFFGetR(pixel));
    dst[1] = static_cast<std::uint8_t>(TIFFGetG(pixel));
    dst[2] = static_cast<std::uint8_t>(TIFFGetB(pixel));
  };
  if (!o.Transposed()) {
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint32_t* src = words + static_cast<std::size_t>(h - 1 - y) * w;
      std::uint8_t* dst = image.Row(static_cast<std::int32_t>(y));
      for (std::uint32_t x = 0; x < w; ++x, dst += 3) put(dst, src[x]);
    }
    return true;
  }
  // Shown as h × w: 5 and 7 came out as 1 and 3, which a transposition
  // completes; 6 and 8 as 2 and 4, which need it turned half round as well.
  const bool halfTurn = o.value == ORIENTATION_RIGHTTOP || o.value == ORIENTATION_LEFTBOT;
  for (std::uint32_t y = 0; y < w; ++y) {
    std::uint8_t* dst = image.Row(static_cast<std::int32_t>(y));
    for (std::uint32_t x = 0; x < h; ++x, dst += 3) {
      const std::size_t at = halfTurn ? std::size_t{x} * w + (w - 1 - y)
                                      : std::size_t{h - 1 - x} * w + y;
      put(dst, words[at]);
    }
  }
  return true;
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

// Uncompressed bytes a compressed strip holds: large enough that the
// codec's restarts and the strip table cost nothing, small enough that a
// reader decodes a strip at a time with little memory.
constexpr std::uint32_t kCompressedStripBytes = 256 * 1024;

void SetCompressionTags(TIFF* tif, TiffCompression compression, bool rgb) {
  if (compression == TiffCompression::None) {
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0xFFFFFFFFu));
    return;
  }
  TIFFSetField(tif, TIFFTAG_COMPRESSION,
               compression == TiffCompression::Lzw ? COMPRESSION_LZW : COMPRESSION_ADOBE_DEFLATE);
  // Differences to the left pixel compress photos far better; a palette's
  // indices are no levels to take differences of.
  if (rgb) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  const auto scanline = static_cast<std::uint64_t>(TIFFScanlineSize64(tif));
  const std::uint64_t rows = scanline ? std::max<std::uint64_t>(1, kCompressedStripBytes / scanline) : 1;
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, 0xFFFFFFFFu)));
}

void ArgbToRgba(const std::uint8_t* from, std::uint32_t width, std::uint8_t* to) {
  for (std::uint32_t x = 0; x < width; ++x, from += 4, to += 4) {
    to[0] = from[1];
    to[1] = from[2];
    to[2] = from[3];
    to[3] = from[0];
  }
}

// depth 32: RGB and an unassociated alpha sample.
void SetWriterTags(TIFF* tif, std::uint32_t depth, std::uint32_t width, std::uint32_t height,
                   TiffCompression compression) {
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (depth == 32) {
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    const std::uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, alpha);
  } else if (depth == 24) {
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
  SetCompressionTags(tif, compression, depth != 8);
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
  InputClient input;    // declared before the handle, which reads from it
  OutputClient output;  // and this one, which it writes into
  TiffHandle tif;
  bool openForRead = false;
  bool openForWrite = false;
  std::string path;
  std::uint32_t depth = 0;
  TiffCompression compression = TiffCompression::None;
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

int TiffCodec::OpenRead(const SourceFile& source, Image* image) {
  Close();
  State& s = *state_;
  if (!image) return 0;
  SilenceLibtiff();
  s.input.stream = OpenStream(source);
  if (!s.input.stream) return 0;
  s.input.sizeAtOpen = platform::StreamLength(s.input.stream.get()).value_or(0);
  s.tif.reset(OpenWatched(source.Path(), s.input));
  if (!s.tif) return Close(), 0;
  TIFFGetField(s.tif.get(), TIFFTAG_IMAGEWIDTH, &s.width);
  TIFFGetField(s.tif.get(), TIFFTAG_IMAGELENGTH, &s.height);
  if (s.width == 0 || s.height == 0) return Close(), 0;
  s.path = source.Path();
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
  if (s.input.copyFailed || s.input.copyCut) return SourceStayedWhole(s.input), Close(), 0;
  // The RGBA interface does not stop at a strip it cannot decode: it leaves
  // it black and reports success, so a scheme this libtiff lacks would
  // "convert" into an empty picture.
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (!TIFFIsCODECConfigured(compression)) return Close(), 0;
  const auto rasterBytes = CheckedProduct32(s.width, s.height, 4);
  if (!rasterBytes || !DataCanFillImage(tif, s.height, *rasterBytes)) return Close(), 0;

  s.input.shortRead = false;
  s.input.readError = 0;
  const Orientation orientation = OrientationOf(tif, s.width, s.height);
  // Whatever the RGBA interface renders is read through it, as it always
  // was; only what it refuses is read sample by sample.
  RgbaRendering rgba;
  const bool rendered = rgba.Begin(tif);
  s.input.decoding = true;
  const bool decoded = rendered ? ReadThroughRgba(rgba.image, orientation, *rasterBytes, *s.image)
                                : ReadSamples(tif, orientation, *s.image);
  s.input.decoding = false;
  const bool whole = SourceStayedWhole(s.input);
  if (!decoded || !whole) return Close(), 0;
  if (s.input.damaged) ReportNoteOf(NoteKind::DamagedTiffData, 0);

  // Only the first page is converted; say so when there are more.
  const tdir_t pages = TIFFNumberOfDirectories(tif);
  if (pages > 1) ReportNoteOf(NoteKind::PageOfPages, pages);
  s.image->Flush();
  TakeMetadata(tif, s.image->Metadata());
  Close();
  return 1;
}

int TiffCodec::OpenWrite(const std::string& path, Image* image, std::uint32_t depth,
                         TiffCompression compression) {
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
  s.compression = compression;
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

  // Transparency is kept in a colour file; an opaque picture is written
  // as RGB, as it always was.
  const bool alpha = s.depth == 24 && HasTransparency(*s.image);
  Image converted;
  const Image* source = alpha ? s.image : AtWriterDepth(*s.image, s.depth, converted);
  if (!source) return Close(), 0;
  const ExifDirectoryOffsets exif = WriteExifDirectories(tif, s.image->Metadata().exif);
  SetWriterTags(tif, alpha ? 32 : s.depth, s.width, s.height, s.compression);
  if (!s.image->Metadata().Empty()) SetMetadataTags(tif, s.depth, s.image->Metadata());
  SetExifPointers(tif, exif);

  const auto rowBytes = static_cast<std::size_t>(source->RowBytes());
  const std::size_t bufferBytes =
      std::max<std::size_t>(static_cast<std::size_t>(TIFFScanlineSize64(tif)), rowBytes) + 4;
  const auto row = AllocateArray<std::uint8_t>(bufferBytes);
  if (!row) return Close(), 0;
  for (std::uint32_t y = 0; y < s.height; ++y) {
    const std::uint8_t* from = source->Row(static_cast<std::int32_t>(y));
    if (alpha)
      ArgbToRgba(from, s.width, row.get());
    else
      std::memcpy(row.get(), from, rowBytes);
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

ConvertStatus ConvertToTiff(const char* source, const char* target, int grayscale,
                            TiffCompression compression) {
  WriterOptions options;
  options.grayscale = grayscale;
  options.tiffCompression = compression;
  return RunEntryPoint(source, target, options, &ConvertRequestToTiff);
}

ConvertStatus ConvertRequestToTiff(const ConversionRequest& request) {
  const std::uint32_t depth = request.writer.grayscale == 1 ? 8 : 24;
  const TiffCompression compression = request.writer.tiffCompression;
  return RunConversion(request, 0,
                       depth == 24 ? OutputHolds::ProfileMetadataAndAlpha
                                   : OutputHolds::ProfileAndMetadata,
                       [depth, compression](const std::string& path, Image& image) {
    TiffCodec writer;
    return writer.OpenWrite(path, &image, depth, compression) == 1 && writer.WriteImage() == 1;
  });
}

}  // namespace pixmill
