#include "codecs/heif.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "codecs/codec_threads.h"
#include "codecs/exif.h"
#include "codecs/heif_av1.h"
#include "codecs/heif_bounds.h"
#include "codecs/library_guard.h"
#include "codecs/metadata_step.h"
#include "engine/byte_reader.h"
#include "engine/checked_size.h"
#include "engine/file_reader.h"
#include "engine/file_util.h"
#include "engine/report.h"
#include "platform/platform.h"

namespace pixmill {

namespace {

// No side of a picture may be longer: an Image of 32-bit pixels holds at
// most 2^32 bytes, so a square of 32768 is the largest that fits, and libheif
// refuses a larger `ispe` before it allocates anything for it.
constexpr int kMaximumSide = 32768;
// libheif 1.15 finds a sample in a plane as row * stride in `int`: a plane
// of more bytes reads and writes elsewhere. Its rows are padded to 16 bytes.
constexpr std::int64_t kMaximumPlaneBytes = 0x7fffffff;
constexpr std::int64_t kRowAlignment = 16;

bool FitsLibheifPlanes(std::int32_t width, std::int32_t height, int channels, bool wide) {
  const std::int64_t row = std::int64_t{width} * channels * (wide ? 2 : 1);
  const std::int64_t stride = (row + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  return stride * height <= kMaximumPlaneBytes;
}

// The brands of the `ftyp` box that name a still picture or a sequence of
// HEVC (heic, heix, msf1), AV1 (avif, avis) or any codec (mif1).
constexpr std::string_view kBrands[] = {"heic", "heix", "mif1", "msf1", "avif", "avis"};
// A real `ftyp` lists a handful of brands; more are not looked at.
constexpr std::uint32_t kMaximumFtypBytes = 256;

bool IsHeifBrand(const std::uint8_t* brand) {
  for (const std::string_view known : kBrands)
    if (std::memcmp(brand, known.data(), 4) == 0) return true;
  return false;
}

// The file starts with an `ftyp` box whose major or one of whose compatible
// brands is a HEIF brand.
bool HasHeifSignature(FileReader& file) {
  std::uint8_t box[kMaximumFtypBytes];
  std::uint32_t size = 0;
  if (!file.U32BE(0, size) || size < 16 || !file.Read(0, box, 16)) return false;
  if (std::memcmp(box + 4, "ftyp", 4) != 0) return false;
  size = std::min(size, kMaximumFtypBytes);
  if (!file.Read(0, box, size)) return false;
  if (IsHeifBrand(box + 8)) return true;
  for (std::uint32_t at = 16; at + 4 <= size; at += 4)
    if (IsHeifBrand(box + at)) return true;
  return false;
}

// What libheif and its decoders hold beside our picture while they decode
// one, at most, in bytes per pixel for each byte of a sample: the coded
// frame and its planes (up to three full ones, with a grid also the
// canvas they are put on), the interleaved picture converted from them,
// an alpha plane. Asked for before the decode: they take it with new and
// malloc, and a failure deep inside ends as a misleading error or worse.
constexpr std::uint64_t kLibraryBytesPerPixel = 12;
constexpr std::uint64_t kLibraryFixedBytes = std::uint64_t{16} << 20;

std::uint64_t LibraryBytes(std::int32_t width, std::int32_t height, bool wide) {
  return std::uint64_t(width) * std::uint64_t(height) * kLibraryBytesPerPixel * (wide ? 2 : 1) +
         kLibraryFixedBytes;
}

void ReportHeifError(const heif_error& error) {
  const bool truncated = error.code == heif_error_Invalid_input &&
                         error.subcode == heif_suberror_End_of_data;
  if (truncated) return ReportFailure(FailureCause::SourceTruncated);
  // libheif files its own size limit under memory errors as well.
  if (error.code == heif_error_Memory_allocation_error &&
      error.subcode != heif_suberror_Security_limit_exceeded)
    return ReportOutOfMemory();
  const std::string words = LibraryWords(error.message);
  if (error.code == heif_error_Unsupported_feature || error.code == heif_error_Unsupported_filetype)
    return ReportFailure(FailureCause::UnsupportedKind, "HEIF image: " + words);
  ReportFailure(FailureCause::Other, "HEIF: " + words);
}

// libheif 1.15 says a colour conversion is unsupported also when it could
// not allocate the converted planes: for a format it converts every day,
// that is a memory failure when the memory is not there now.
void ReportDecodeError(const heif_error& error, std::uint64_t convertedBytes) {
  if (error.subcode == heif_suberror_Unsupported_color_conversion &&
      !platform::MemoryObtainable(static_cast<std::size_t>(convertedBytes)))
    return ReportOutOfMemory();
  ReportHeifError(error);
}

struct ContextDeleter {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct PictureDeleter {
  void operator()(heif_image* p) const { heif_image_release(p); }
};
struct OptionsDeleter {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

// Brings a level of `bits` bits to 8, rounding to the nearest.
std::uint8_t ToEight(std::uint32_t level, std::uint32_t top) {
  return static_cast<std::uint8_t>((std::min(level, top) * 255 + top / 2) / top);
}

// One decoded row (interleaved R, G, B[, A], one byte or two little-endian
// bytes a sample) into one row of the picture: R G B, or A R G B.
void CopyRow(const std::uint8_t* in, std::uint8_t* out, std::int32_t width, int channels,
             int bits, std::uint32_t depth) {
  const std::uint32_t top = (1u << bits) - 1;
  const int sampleBytes = bits > 8 ? 2 : 1;
  auto sample = [&](std::int32_t x, int c) -> std::uint8_t {
    const std::uint8_t* at = in + (static_cast<std::size_t>(x) * channels + c) * sampleBytes;
    if (sampleBytes == 1) return *at;
    return ToEight(static_cast<std::uint32_t>(at[0] | (at[1] << 8)), top);
  };
  for (std::int32_t x = 0; x < width; ++x) {
    if (depth == 32) *out++ = sample(x, 3);
    for (int c = 0; c < 3; ++c) *out++ = sample(x, c);
  }
}

// One metadata item's bytes as stored, or nothing when it cannot be read
// or claims more than the whole file.
std::vector<std::uint8_t> MetadataItem(const heif_image_handle* handle, heif_item_id id,
                                       std::uint64_t fileBytes) {
  const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
  if (size == 0 || size > fileBytes) return {};
  std::vector<std::uint8_t> bytes(size);
  if (heif_image_handle_get_metadata(handle, id, bytes.data()).code != heif_error_Ok) return {};
  return bytes;
}

bool IsXmpItem(const heif_image_handle* handle, heif_item_id id) {
  const char* type = heif_image_handle_get_metadata_type(handle, id);
  const char* content = heif_image_handle_get_metadata_content_type(handle, id);
  return type && content && std::strcmp(type, "mime") == 0 &&
         std::strcmp(content, "application/rdf+xml") == 0;
}

// The primary picture's ICC profile (an nclx box alone says how libheif
// turns the samples into RGB, and gives no profile), its first EXIF and
// XMP. libheif has already applied irot and imir: the EXIF orientation is
// not the stored pixels' any more.
void ReadMetadata(const heif_image_handle* handle, std::uint64_t fileBytes,
                  ImageMetadata& metadata) {
  metadata.Clear();
  const heif_color_profile_type profile = heif_image_handle_get_color_profile_type(handle);
  if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
    const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
    if (size > 0 && size <= fileBytes) {
      metadata.icc.resize(size);
      if (heif_image_handle_get_raw_color_profile(handle, metadata.icc.data()).code != heif_error_Ok)
        metadata.icc.clear();
    }
  }
  const int count = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
  if (count <= 0) return;
  std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
  const int listed = heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
  for (int i = 0; i < listed && i < count; ++i) {
    const char* type = heif_image_handle_get_metadata_type(handle, ids[i]);
    if (metadata.exif.empty() && type && std::strcmp(type, "Exif") == 0) {
      const std::vector<std::uint8_t> item = MetadataItem(handle, ids[i], fileBytes);
      metadata.exif = ExifOfBox(item.data(), item.size());
    } else if (metadata.xmp.empty() && IsXmpItem(handle, ids[i])) {
      const std::vector<std::uint8_t> xmp = MetadataItem(handle, ids[i], fileBytes);
      metadata.xmp.assign(xmp.begin(), xmp.end());
    }
  }
  OrientationAppliedByFormat(metadata);
}

}  // namespace

struct HeifCodec::State {
  std::unique_ptr<SourceCopy> copy;  // what libheif reads, so it outlives the context
  std::unique_ptr<heif_context, ContextDeleter> context;
  std::unique_ptr<heif_image_handle, HandleDeleter> primary;
  Image* image = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t depth = 0;  // 24, or 32 with alpha
  int bits = 8;             // of each decoded sample
  int topLevelImages = 1;
};

HeifCodec::HeifCodec() : state_(std::make_unique<State>()) {}

HeifCodec::~HeifCodec() { Close(); }

int HeifCodec::Close() {
  State& s = *state_;
  s.primary.reset();  // before the context it belongs to
  s.context.reset();
  s = State{};
  return 1;
}

int HeifCodec::OpenRead(const SourceFile& source, Image* image) {
  Close();
  State& s = *state_;
  if (!image) return 0;
  Stream file = OpenStream(source);
  if (!file) return 0;
  {
    FileReader reader(file.get());
    if (!HasHeifSignature(reader)) return Close(), 0;
  }
  // From here the file is a HEIF file: what fails is a broken one, which
  // must not go on to the readers after this one.
  s.image = image;
  // libheif reads the file from a copy taken at once: it asserts that a
  // read within the length it was told succeeds, and one that changes
  // under it would end the process.
  s.copy = CopySource(file.get(), FileLength(file.get()));
  if (!s.copy) return 1;
  file.reset();
  const std::string refused = CheckHeifBounds(s.copy->Data(), s.copy->Size());
  if (!refused.empty()) return ReportFailure(FailureCause::Other, "HEIF: " + refused), 1;

  s.context.reset(heif_context_alloc());
  if (!s.context) return Close(), 0;
  heif_context_set_maximum_image_size_limit(s.context.get(), kMaximumSide);
  UseBoundedAv1(s.context.get());
  // 0: the tiles of a grid are decoded on the calling thread, and so is
  // AV1. libde265 always decodes on one thread of its own.
  if (CodecThreads() == 1) heif_context_set_max_decoding_threads(s.context.get(), 0);
  heif_error error = heif_context_read_from_memory_without_copy(s.context.get(), s.copy->Data(),
                                                               s.copy->Size(), nullptr);
  if (error.code != heif_error_Ok) return ReportHeifError(error), 1;
  heif_image_handle* primary = nullptr;
  error = heif_context_get_primary_image_handle(s.context.get(), &primary);
  s.primary.reset(primary);
  if (error.code != heif_error_Ok) return ReportHeifError(error), 1;
  s.topLevelImages = heif_context_get_number_of_top_level_images(s.context.get());
  // The size as shown: libheif has swapped the sides of a quarter turn and
  // applied the crop.
  s.width = heif_image_handle_get_width(primary);
  s.height = heif_image_handle_get_height(primary);
  s.bits = heif_image_handle_get_luma_bits_per_pixel(primary);
  // libheif 1.15 does not tell a monochrome picture before it is decoded,
  // and shows one as R = G = B, as its own tools write it: 24 bits.
  s.depth = heif_image_handle_has_alpha_channel(primary) ? 32 : 24;
  return 1;
}

int HeifCodec::ReadImage() {
  State& s = *state_;
  if (!s.image) return Close(), 0;
  if (!s.primary) return Close(), 0;  // the container was refused: reported
  if (s.width < 1 || s.height < 1 || s.width > kMaximumSide || s.height > kMaximumSide ||
      s.bits < 1 || s.bits > 16 || !CheckedProduct32(s.width, s.height, s.depth / 8)) {
    ReportFailure(FailureCause::Other, "HEIF: picture too large");
    return Close(), 0;
  }
  const bool wide = s.bits > 8;
  const bool alpha = s.depth == 32;
  if (!FitsLibheifPlanes(s.width, s.height, alpha ? 4 : 3, wide)) {
    ReportFailure(FailureCause::Other, "HEIF: picture too large for libheif to decode");
    return Close(), 0;
  }
  const std::uint64_t pictureBytes = std::uint64_t(s.width) * std::uint64_t(s.height) * (s.depth / 8);
  if (!PictureEarnedByFile(pictureBytes, s.copy->Size())) {
    ReportFailure(FailureCause::Other, "HEIF: a picture of " + std::to_string(s.width) + " x " +
                                           std::to_string(s.height) + " is more than a file of " +
                                           std::to_string(s.copy->Size()) + " bytes can hold");
    return Close(), 0;
  }
  // The picture's store before libheif decodes: a size that cannot be
  // held fails here, before the decoder spends anything on it.
  Image& image = *s.image;
  if (image.Create(s.width, s.height, s.depth, 0) != 1) return Close(), 0;
  if (!EnsureMemoryFor(LibraryBytes(s.width, s.height, wide))) return Close(), 0;

  const heif_chroma chroma = wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE
                                           : heif_chroma_interleaved_RRGGBB_LE)
                                  : (alpha ? heif_chroma_interleaved_RGBA
                                           : heif_chroma_interleaved_RGB);
  std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
  if (!options) return Close(), 0;
  heif_image* decoded = nullptr;
  const heif_error error =
      heif_decode_image(s.primary.get(), &decoded, heif_colorspace_RGB, chroma, options.get());
  const std::unique_ptr<heif_image, PictureDeleter> picture(decoded);
  const std::uint64_t convertedBytes = pictureBytes * (wide ? 2 : 1);
  if (error.code != heif_error_Ok) return ReportDecodeError(error, convertedBytes), Close(), 0;

  int stride = 0;
  const std::uint8_t* plane =
      heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
  const int bits = heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved);
  const int channels = alpha ? 4 : 3;
  const std::int64_t rowBytes = std::int64_t{s.width} * channels * (wide ? 2 : 1);
  if (!plane || stride < rowBytes || bits < 1 || bits > 16 || (bits > 8) != wide ||
      heif_image_get_width(decoded, heif_channel_interleaved) != s.width ||
      heif_image_get_height(decoded, heif_channel_interleaved) != s.height) {
    ReportFailure(FailureCause::Other, "HEIF: decoded picture differs from its header");
    return Close(), 0;
  }
  for (std::int32_t y = 0; y < s.height; ++y)
    CopyRow(plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), image.Row(y),
            s.width, channels, bits, s.depth);
  image.Flush();
  ReadMetadata(s.primary.get(), s.copy->Size(), image.Metadata());
  if (s.topLevelImages > 1)
    ReportNoteOf(NoteKind::PrimaryOfImages, static_cast<std::uint32_t>(s.topLevelImages));
  Close();
  return 1;
}

}  // namespace pixmill
