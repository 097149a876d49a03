#include "codecs/jxl.h"

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <cstring>

#include "codecs/codec_threads.h"
#include "codecs/color.h"
#include "codecs/exif.h"
#include "codecs/library_guard.h"
#include "codecs/metadata_step.h"
#include "engine/checked_size.h"
#include "engine/file_reader.h"
#include "engine/file_util.h"
#include "engine/report.h"

namespace pixmill {

namespace {

// What libjxl 0.7 holds beside our picture while it decodes one, at most:
// its frame in 32-bit float or integer channels, per-group buffers and
// tables (a lossless 16-megapixel frame takes some 14 bytes a pixel). It takes that with malloc and ends the process when malloc
// fails (its memory manager allocates only the decoder itself), so the
// memory is asked for before the decoder starts.
constexpr std::uint64_t kLibraryBytesPerPixel = 16;
constexpr std::uint64_t kLibraryFixedBytes = std::uint64_t{8} << 20;

// A picture's own pixels: libjxl decodes into buffers of its own beside
// our store, so a picture gets the WebP reader's rule, 2048 bytes per file
// byte above a fixed 64 MiB (4096 × 4096 with alpha, for the few bytes a
// flat lossless picture takes), not the 256 MiB of the codings without
// such buffers: under that a cut codestream of 30 bytes naming 13260 ×
// 6630 held 262 MB.
constexpr std::uint64_t kPictureAllowance = std::uint64_t{64} << 20;
constexpr std::uint64_t kPictureBytesPerFileByte = 2048;

bool PictureFitsFile(std::uint64_t pictureBytes, std::uint64_t fileBytes) {
  const auto earned = CheckedProduct64(fileBytes, kPictureBytesPerFileByte);
  return !earned || pictureBytes <= kPictureAllowance || pictureBytes - kPictureAllowance <= *earned;
}

struct DecoderDeleter {
  void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};
struct RunnerDeleter {
  void operator()(void* r) const { JxlThreadParallelRunnerDestroy(r); }
};

// R G B A, as libjxl gives them, to the A R G B of a 32-bit picture.
void RgbaToArgb(Image& image) {
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    std::uint8_t* p = image.Row(y);
    for (std::int32_t x = 0; x < image.Width(); ++x, p += 4) {
      const std::uint8_t alpha = p[3];
      std::memmove(p + 1, p, 3);
      p[0] = alpha;
    }
  }
}

// The container's first "Exif" and "xml " boxes (brotli-compressed "brob"
// ones decompressed), gathered as libjxl hands them out: a box's bytes are
// all there at the next box or at the end.
class MetadataBoxes {
 public:
  // No box is larger than this: the file holds it, but a brob box could
  // claim any size decompressed.
  static constexpr std::size_t kMaximumBytes = std::size_t{16} << 20;

  void Begin(JxlDecoder* decoder) {
    Finish(decoder);
    JxlBoxType type;
    if (JxlDecoderGetBoxType(decoder, type, JXL_TRUE) != JXL_DEC_SUCCESS) return;
    if (std::memcmp(type, "Exif", 4) == 0 && !haveExif_)
      kind_ = Kind::Exif;
    else if (std::memcmp(type, "xml ", 4) == 0 && !haveXmp_)
      kind_ = Kind::Xmp;
    else
      return;
    std::uint64_t raw = 0;
    JxlDecoderGetBoxSizeRaw(decoder, &raw);
    buffer_.resize(static_cast<std::size_t>(std::clamp<std::uint64_t>(raw, 64, kMaximumBytes)));
    filled_ = 0;
    if (JxlDecoderSetBoxBuffer(decoder, buffer_.data(), buffer_.size()) != JXL_DEC_SUCCESS)
      kind_ = Kind::None;
  }

  // The buffer ran full: a larger one takes the rest, up to the maximum.
  void Grow(JxlDecoder* decoder) {
    if (kind_ == Kind::None) return;
    filled_ = buffer_.size() - JxlDecoderReleaseBoxBuffer(decoder);
    if (buffer_.size() >= kMaximumBytes) {
      kind_ = Kind::None;  // dropped, the picture goes on
      return;
    }
    buffer_.resize(std::min(buffer_.size() * 2, kMaximumBytes));
    if (JxlDecoderSetBoxBuffer(decoder, buffer_.data() + filled_, buffer_.size() - filled_) !=
        JXL_DEC_SUCCESS)
      kind_ = Kind::None;
  }

  void Finish(JxlDecoder* decoder) {
    if (kind_ == Kind::None) return;
    const std::size_t size = buffer_.size() - JxlDecoderReleaseBoxBuffer(decoder);
    if (kind_ == Kind::Exif) {
      metadata_.exif = ExifOfBox(buffer_.data(), size);
      haveExif_ = true;
    } else {
      metadata_.xmp.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size));
      haveXmp_ = true;
    }
    kind_ = Kind::None;
  }

  ImageMetadata& Metadata() { return metadata_; }

 private:
  enum class Kind { None, Exif, Xmp };
  Kind kind_ = Kind::None;
  std::vector<std::uint8_t> buffer_;
  std::size_t filled_ = 0;
  bool haveExif_ = false, haveXmp_ = false;
  ImageMetadata metadata_;
};

bool IsSrgb(const JxlColorEncoding& c) {
  return (c.color_space == JXL_COLOR_SPACE_RGB || c.color_space == JXL_COLOR_SPACE_GRAY) &&
         c.white_point == JXL_WHITE_POINT_D65 && c.transfer_function == JXL_TRANSFER_FUNCTION_SRGB &&
         (c.color_space == JXL_COLOR_SPACE_GRAY || c.primaries == JXL_PRIMARIES_SRGB);
}

// The profile of the pixels libjxl gives out: none for sRGB, which is what
// a picture without one means; else the embedded profile, or the one
// libjxl makes of an encoded colour space (Display P3, Rec. 2020, linear
// light...), so that the frame keeps or converts it as any other.
std::vector<std::uint8_t> ProfileOfData(const JxlDecoder* decoder) {
  JxlColorEncoding encoding;
  if (JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                         &encoding) == JXL_DEC_SUCCESS &&
      IsSrgb(encoding))
    return {};
  std::size_t size = 0;
  if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) !=
          JXL_DEC_SUCCESS ||
      size == 0 || size > kMaxProfileBytes + 1)
    return {};
  std::vector<std::uint8_t> icc(size);
  if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(),
                                     size) != JXL_DEC_SUCCESS)
    return {};
  return icc;
}

}  // namespace

struct JxlCodec::State {
  std::unique_ptr<SourceCopy> copy;
  Image* image = nullptr;
};

JxlCodec::JxlCodec() : state_(std::make_unique<State>()) {}

JxlCodec::~JxlCodec() { Close(); }

int JxlCodec::Close() {
  *state_ = State{};
  return 1;
}

int JxlCodec::OpenRead(const SourceFile& source, Image* image) {
  Close();
  State& s = *state_;
  if (!image) return 0;
  const Stream file = OpenStream(source);
  if (!file) return 0;
  const std::uint64_t length = FileLength(file.get());
  // The bare codestream starts FF 0A; the container with its 12-byte
  // signature box.
  std::uint8_t head[12] = {};
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, length));
  if (!FileReader(file.get()).Read(0, head, count)) return Close(), 0;
  const JxlSignature signature = JxlSignatureCheck(head, count);
  if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER) return Close(), 0;
  s.image = image;
  // The decoder reads the file from a copy taken at once: one that changes
  // under us cannot change what it reads. Without a copy (reported), the
  // file is refused by ReadImage.
  s.copy = CopySource(file.get(), length);
  return 1;
}

namespace {

// Makes the picture's store for the size the basic info names, once the
// file is found able to hold it and libjxl's memory beside it can be had.
bool CreatePicture(JxlDecoder* decoder, std::uint64_t fileBytes, Image& image,
                   JxlPixelFormat& format, bool& alpha) {
  JxlBasicInfo info;
  if (JxlDecoderGetBasicInfo(decoder, &info) != JXL_DEC_SUCCESS) return false;
  // The picture as shown: orientations 5 to 8 turn it a quarter.
  const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
  const std::uint32_t width = turned ? info.ysize : info.xsize;
  const std::uint32_t height = turned ? info.xsize : info.ysize;
  const bool gray = info.num_color_channels == 1;
  // Alpha is kept in colour pictures and dropped from gray ones, as the
  // other readers do.
  alpha = !gray && info.alpha_bits != 0;
  format.num_channels = gray ? 1 : alpha ? 4 : 3;
  const std::uint32_t depth = gray ? 8 : alpha ? 32 : 24;
  const auto bytes = CheckedProduct32(width, height, depth / 8);
  if (!bytes || width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
    ReportFailure(FailureCause::Other, "JPEG XL: picture too large");
    return false;
  }
  if (!PictureFitsFile(*bytes, fileBytes)) {
    ReportFailure(FailureCause::Other, "JPEG XL: a picture of " + std::to_string(width) + " x " +
                                           std::to_string(height) + " is more than a file of " +
                                           std::to_string(fileBytes) + " bytes can hold");
    return false;
  }
  // The store is made before anything is decoded: a size that cannot be
  // held fails here.
  if (image.Create(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), depth,
                   0) != 1) {
    ReportFailure(FailureCause::Other, "JPEG XL: picture too large");
    return false;
  }
  return EnsureMemoryFor(std::uint64_t{width} * height * kLibraryBytesPerPixel +
                         kLibraryFixedBytes);
}

}  // namespace

int JxlCodec::ReadImage() {
  State& s = *state_;
  if (!s.image || !s.copy) return Close(), 0;
  // Held here, so that it outlives the decoder that reads it.
  const std::unique_ptr<SourceCopy> copy = std::move(s.copy);
  std::unique_ptr<JxlDecoder, DecoderDeleter> decoder(JxlDecoderCreate(nullptr));
  if (!decoder) return ReportOutOfMemory(), Close(), 0;
  std::unique_ptr<void, RunnerDeleter> runner;
  if (CodecThreads() != 1) {
    runner.reset(JxlThreadParallelRunnerCreate(nullptr,
                                               JxlThreadParallelRunnerDefaultNumWorkerThreads()));
    if (runner)
      JxlDecoderSetParallelRunner(decoder.get(), JxlThreadParallelRunner, runner.get());
  }
  // The input is given whole and never closed: a file that ends too soon
  // leaves the decoder asking for more, which is ours to say, where a
  // closed input would make libjxl print its own complaint on stderr.
  if (JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                                   JXL_DEC_FULL_IMAGE | JXL_DEC_BOX) !=
          JXL_DEC_SUCCESS ||
      JxlDecoderSetDecompressBoxes(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(decoder.get(), copy->Data(), copy->Size()) != JXL_DEC_SUCCESS)
    return Close(), 0;

  Image& image = *s.image;
  JxlPixelFormat format = {3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  bool alpha = false;
  bool decoded = false;
  MetadataBoxes boxes;
  std::vector<std::uint8_t> icc;
  // Past the first frame only the boxes are wanted: the loop ends at the
  // end of the input, at a later frame or at anything that goes wrong.
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
    if (status == JXL_DEC_BOX) {
      boxes.Begin(decoder.get());
    } else if (status == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
      boxes.Grow(decoder.get());
    } else if (decoded) {
      break;
    } else if (status == JXL_DEC_NEED_MORE_INPUT) {
      ReportFailure(FailureCause::SourceTruncated);
      return Close(), 0;
    } else if (status == JXL_DEC_BASIC_INFO) {
      if (!CreatePicture(decoder.get(), copy->Size(), image, format, alpha)) return Close(), 0;
    } else if (status == JXL_DEC_COLOR_ENCODING) {
      icc = ProfileOfData(decoder.get());
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      std::size_t bytes = 0;
      if (JxlDecoderImageOutBufferSize(decoder.get(), &format, &bytes) != JXL_DEC_SUCCESS ||
          bytes != image.PixelBytes() ||
          JxlDecoderSetImageOutBuffer(decoder.get(), &format, image.Pixels(), bytes) !=
              JXL_DEC_SUCCESS)
        return Close(), 0;
    } else if (status == JXL_DEC_FULL_IMAGE) {
      decoded = true;  // the first frame is all that is taken
    } else {
      // JXL_DEC_SUCCESS before any picture, or an error.
      ReportFailure(FailureCause::Other, "JPEG XL: broken file");
      return Close(), 0;
    }
  }
  boxes.Finish(decoder.get());
  image.Metadata() = std::move(boxes.Metadata());
  image.Metadata().icc = std::move(icc);
  // libjxl has turned the picture as its codestream says, which is what
  // counts; an EXIF orientation beside it is not applied again.
  OrientationAppliedByFormat(image.Metadata());
  if (alpha) RgbaToArgb(image);
  image.Flush();
  Close();
  return 1;
}

}  // namespace pixmill
