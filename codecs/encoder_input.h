// What the WebP, AVIF and JPEG XL writers share: the picture as the
// encoder libraries take it, how many threads they may run, the settings
// they are given and the file they write in one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/image.h"

namespace pixmill {

// The settings of the three library writers, always given by the request
// (their defaults are the options' declared ones). quality is JPEG's
// 1-100; each writer maps it to its encoder's own scale. effort is 1-9
// (5, the default, is each encoder's own default there); higher is slower
// and smaller.
struct EncoderSettings {
  int quality = 0;
  bool lossless = false;
  int effort = 0;
};

inline bool ValidEncoderSettings(int quality, int lossless, int effort) {
  return quality >= 1 && quality <= 100 && (lossless == 0 || lossless == 1) && effort >= 1 &&
         effort <= 9;
}

// The picture as packed 8-bit rows: RGB, or RGBA when it has alpha (a
// 32-bit picture, whose alpha is stored first). Rows follow each other
// without gaps.
class EncoderPixels {
 public:
  // False when the picture could not be made (memory).
  bool Take(const Image& image);
  const std::uint8_t* Data() const { return data_; }
  std::size_t Bytes() const { return static_cast<std::size_t>(stride_) * height_; }
  std::uint32_t Stride() const { return stride_; }
  bool HasAlpha() const { return channels_ == 4; }
  int Channels() const { return channels_; }

 private:
  Image converted_;
  std::vector<std::uint8_t> rgba_;
  const std::uint8_t* data_ = nullptr;
  std::uint32_t stride_ = 0;
  std::uint32_t height_ = 0;
  int channels_ = 3;
};

// The threads an encoder may run for one picture: in a batch (codec
// threads 1) the calling thread and the cores the batch leaves idle,
// borrowed while this lives; alone, about one per core.
class EncoderThreads {
 public:
  explicit EncoderThreads(unsigned most);
  ~EncoderThreads();
  EncoderThreads(const EncoderThreads&) = delete;
  EncoderThreads& operator=(const EncoderThreads&) = delete;
  unsigned Count() const { return count_; }

 private:
  unsigned borrowed_ = 0;
  unsigned count_ = 1;
};

// Writes `bytes` as the whole output at `path`. False on a failed write.
bool WriteWholeFile(const std::string& path, const std::uint8_t* bytes, std::size_t size);

}  // namespace pixmill
