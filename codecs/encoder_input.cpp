/*
 * Prepares what an encoder needs around its library call: pixels as packed RGB or RGBA rows, a
 * thread count, and a finished buffer written out to a path.
 */
#include "codecs/encoder_input.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <thread>

#include "codecs/codec_threads.h"
#include "codecs/library_guard.h"
#include "engine/file_util.h"
#include "engine/report.h"
#include "engine/spare_workers.h"
#include "engine/target_file.h"

namespace pixmill {

bool EncoderPixels::Take(const Image& image) {
  height_ = static_cast<std::uint32_t>(image.Height());
  const auto width = static_cast<std::size_t>(image.Width());
  if (image.Depth() != 32) {
    const Image* rgb = AtWriterDepth(image, 24, converted_);
    if (!rgb) return false;
    data_ = rgb->Pixels();
    stride_ = static_cast<std::uint32_t>(rgb->RowBytes());
    channels_ = 3;
    return true;
  }
  try {
    // data_ will point into this vector, so a later resize can leave it dangling.
    rgba_.resize(width * 4 * height_);
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory();
    return false;
  }
  std::uint8_t* to = rgba_.data();
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const std::uint8_t* from = image.Row(y);
    for (std::size_t x = 0; x < width; ++x, from += 4, to += 4) {
      // The first byte of each source pixel moves to the end: 10 20 30 40 becomes 20 30 40 10.
      to[0] = from[1];
      to[1] = from[2];
      to[2] = from[3];
      to[3] = from[0];
    }
  }
  data_ = rgba_.data();
  stride_ = static_cast<std::uint32_t>(width * 4);
  channels_ = 4;
  return true;
}

EncoderThreads::EncoderThreads(unsigned most) {
  // Zero would wrap in `most - 1` and give clamp an upper bound below its lower one.
  most = std::max(most, 1u);
  if (CodecThreads() == 1) {
    borrowed_ = BorrowSpareWorkers(most - 1);
    // The calling thread counts as one: 2 borrowed make 3.
    count_ = 1 + borrowed_;
  } else {
    // hardware_concurrency() may return 0 when unknown; the clamp makes that 1.
    count_ = std::clamp(std::thread::hardware_concurrency(), 1u, most);
  }
}

EncoderThreads::~EncoderThreads() {
  if (borrowed_ > 0) ReturnSpareWorkers(borrowed_);
}

bool WriteWholeFile(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
  Stream file = OpenOutputStream(path);
  if (!file) return false;
  const bool written = std::fwrite(bytes, 1, size, file.get()) == size;
  // Reported before closing, which could overwrite errno.
  if (!written) ReportSystemFailure(errno);
  // Buffered bytes may fail only here, so success needs both results.
  const bool closed = FinishStream(file);
  return written && closed;
}

}  // namespace pixmill
