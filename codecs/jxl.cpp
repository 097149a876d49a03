#include "codecs/jxl.h"

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <cstring>

#include "codecs/codec_threads.h"
#include "engine/allocate.h"
#include "engine/checked_size.h"
#include "engine/file_reader.h"
#include "engine/file_util.h"
#include "engine/report.h"

namespace pixmill {

namespace {

constexpr std::size_t kFeedBytes = 64 * 1024;  // read from the file at a time

struct DecoderDeleter {
  void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};
struct RunnerDeleter {
  void operator()(void* r) const { JxlThreadParallelRunnerDestroy(r); }
};

// The bytes not yet taken by the decoder, refilled from the file. It grows
// only when the decoder needs more than it holds in one piece (a large box
// it must see whole), and never past what is left of the file.
class InputWindow {
 public:
  InputWindow(std::FILE* file, std::uint64_t length) : file_(file), length_(length) {}

  // Moves the unconsumed tail to the front and reads more after it; false
  // when the file has nothing more or cannot be read.
  bool Refill(JxlDecoder* decoder) {
    const std::size_t left = given_ ? JxlDecoderReleaseInput(decoder) : 0;
    if (read_ >= length_) return false;
    if (left == capacity_ && !Grow()) return false;
    if (left) std::memmove(buffer_.get(), buffer_.get() + given_ - left, left);
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(capacity_ - left, length_ - read_));
    if (!FileReader(file_).Read(read_, buffer_.get() + left, count)) return false;
    read_ += count;
    given_ = left + count;
    if (JxlDecoderSetInput(decoder, buffer_.get(), given_) != JXL_DEC_SUCCESS) return false;
    if (read_ >= length_) JxlDecoderCloseInput(decoder);
    return true;
  }

 private:
  bool Grow() {
    const std::size_t capacity = capacity_ ? capacity_ * 2 : kFeedBytes;
    auto bigger = AllocateUninitialized<std::uint8_t>(capacity);
    if (!bigger) return false;
    if (given_) std::memcpy(bigger.get(), buffer_.get(), given_);
    buffer_ = std::move(bigger);
    capacity_ = capacity;
    return true;
  }

  std::FILE* file_;
  std::uint64_t length_;
  std::uint64_t read_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t given_ = 0;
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

}  // namespace

struct JxlCodec::State {
  Stream file;
  std::uint64_t fileLength = 0;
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
  s.file = OpenStream(source);
  if (!s.file) return 0;
  s.fileLength = FileLength(s.file.get());
  // The bare codestream starts FF 0A; the container with its 12-byte
  // signature box.
  std::uint8_t head[12] = {};
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, s.fileLength));
  if (!FileReader(s.file.get()).Read(0, head, count)) return Close(), 0;
  const JxlSignature signature = JxlSignatureCheck(head, count);
  if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER) return Close(), 0;
  s.image = image;
  return 1;
}

int JxlCodec::ReadImage() {
  State& s = *state_;
  if (!s.image) return Close(), 0;
  std::unique_ptr<JxlDecoder, DecoderDeleter> decoder(JxlDecoderCreate(nullptr));
  if (!decoder) return Close(), 0;
  std::unique_ptr<void, RunnerDeleter> runner;
  if (CodecThreads() != 1) {
    runner.reset(JxlThreadParallelRunnerCreate(nullptr,
                                               JxlThreadParallelRunnerDefaultNumWorkerThreads()));
    if (runner)
      JxlDecoderSetParallelRunner(decoder.get(), JxlThreadParallelRunner, runner.get());
  }
  if (JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) !=
      JXL_DEC_SUCCESS)
    return Close(), 0;

  Image& image = *s.image;
  InputWindow input(s.file.get(), s.fileLength);
  JxlPixelFormat format = {3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  bool alpha = false;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
    if (status == JXL_DEC_NEED_MORE_INPUT) {
      if (!input.Refill(decoder.get())) {
        ReportFailure(FailureCause::SourceTruncated);
        return Close(), 0;
      }
    } else if (status == JXL_DEC_BASIC_INFO) {
      JxlBasicInfo info;
      if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) return Close(), 0;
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
      // The store is made before anything is decoded: a size that cannot
      // be held fails here.
      if (!CheckedProduct32(width, height, depth / 8) || width > 0x7FFFFFFF ||
          height > 0x7FFFFFFF ||
          image.Create(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), depth,
                       0) != 1) {
        ReportFailure(FailureCause::Other, "JPEG XL: picture too large");
        return Close(), 0;
      }
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      std::size_t bytes = 0;
      if (JxlDecoderImageOutBufferSize(decoder.get(), &format, &bytes) != JXL_DEC_SUCCESS ||
          bytes != image.PixelBytes() ||
          JxlDecoderSetImageOutBuffer(decoder.get(), &format, image.Pixels(), bytes) !=
              JXL_DEC_SUCCESS)
        return Close(), 0;
    } else if (status == JXL_DEC_FULL_IMAGE) {
      break;  // the first frame is all that is taken
    } else {
      // JXL_DEC_SUCCESS before any picture, or an error.
      ReportFailure(FailureCause::Other, "JPEG XL: broken file");
      return Close(), 0;
    }
  }
  if (alpha) RgbaToArgb(image);
  image.Flush();
  Close();
  return 1;
}

}  // namespace pixmill
