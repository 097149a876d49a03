#include "codecs/jxl_write.h"

#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/convert.h"
#include "codecs/library_guard.h"
#include "engine/report.h"

namespace pixmill {

namespace {

// What libjxl 0.7's encoder holds beside the picture at most (its frame
// in float planes, the DCT's and the entropy coder's buffers). It ends the
// process when malloc fails, so the memory is asked for first.
constexpr std::uint64_t kLibraryBytesPerPixel = 48;
constexpr std::uint64_t kLibraryFixedBytes = std::uint64_t{16} << 20;

// libjxl 0.7 ends the process (its abort, an illegal instruction) when it
// encodes a lossless picture of under about 100 pixels at its effort 8 or
// 9: one colour, two, stripes, with or without alpha (Debian 12's build,
// its own cjxl too). Pictures below this area get effort 7 at most.
constexpr std::uint64_t kSmallestAreaAboveEffort7 = 32 * 32;

struct EncoderFree {
  void operator()(JxlEncoder* e) const { JxlEncoderDestroy(e); }
};
struct RunnerFree {
  void operator()(void* r) const { JxlThreadParallelRunnerDestroy(r); }
};

bool Ok(JxlEncoder* encoder, JxlEncoderStatus status) {
  if (status == JXL_ENC_SUCCESS) return true;
  if (JxlEncoderGetError(encoder) == JXL_ENC_ERR_OOM) ReportOutOfMemory();
  return false;
}

bool SetPictureInfo(JxlEncoder* encoder, const Image& image, bool alpha, bool lossless) {
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = static_cast<std::uint32_t>(image.Width());
  info.ysize = static_cast<std::uint32_t>(image.Height());
  info.bits_per_sample = 8;
  info.num_color_channels = 3;
  info.alpha_bits = alpha ? 8 : 0;
  info.num_extra_channels = alpha ? 1 : 0;
  // Lossless keeps the samples as given; lossy works in its own XYB space.
  info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
  if (!Ok(encoder, JxlEncoderSetBasicInfo(encoder, &info))) return false;
  const std::vector<std::uint8_t>& icc = image.Metadata().icc;
  if (!icc.empty()) return Ok(encoder, JxlEncoderSetICCProfile(encoder, icc.data(), icc.size()));
  JxlColorEncoding srgb;
  JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
  return Ok(encoder, JxlEncoderSetColorEncoding(encoder, &srgb));
}

// EXIF's box begins with the offset of its TIFF header, which ours has at 0.
bool AddMetadataBoxes(JxlEncoder* encoder, const ImageMetadata& metadata) {
  if (metadata.exif.empty() && metadata.xmp.empty()) return true;
  if (!Ok(encoder, JxlEncoderUseBoxes(encoder))) return false;
  if (!metadata.exif.empty()) {
    std::vector<std::uint8_t> box(4 + metadata.exif.size(), 0);
    std::memcpy(box.data() + 4, metadata.exif.data(), metadata.exif.size());
    if (!Ok(encoder, JxlEncoderAddBox(encoder, "Exif", box.data(), box.size(), JXL_FALSE)))
      return false;
  }
  if (!metadata.xmp.empty() &&
      !Ok(encoder, JxlEncoderAddBox(encoder, "xml ",
                                    reinterpret_cast<const std::uint8_t*>(metadata.xmp.data()),
                                    metadata.xmp.size(), JXL_FALSE)))
    return false;
  JxlEncoderCloseBoxes(encoder);
  return true;
}

// libjxl's effort 3-9, 7 (its default) at effort 5.
int LibraryEffort(const EncoderSettings& settings, std::uint64_t area) {
  const int effort = std::clamp(settings.effort + 2, 3, 9);
  return settings.lossless && area < kSmallestAreaAboveEffort7 ? std::min(effort, 7) : effort;
}

bool AddFrame(JxlEncoder* encoder, const EncoderPixels& pixels, std::uint64_t area,
              const EncoderSettings& settings) {
  JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(encoder, nullptr);
  if (!frame) return ReportOutOfMemory(), false;
  const int effort = LibraryEffort(settings, area);
  if (!Ok(encoder, JxlEncoderFrameSettingsSetOption(frame, JXL_ENC_FRAME_SETTING_EFFORT, effort)))
    return false;
  if (settings.lossless) {
    if (!Ok(encoder, JxlEncoderSetFrameLossless(frame, JXL_TRUE))) return false;
  } else if (!Ok(encoder, JxlEncoderSetFrameDistance(frame, JxlDistance(settings.quality)))) {
    return false;
  }
  const JxlPixelFormat format = {static_cast<std::uint32_t>(pixels.Channels()), JXL_TYPE_UINT8,
                                 JXL_NATIVE_ENDIAN, 0};
  if (!Ok(encoder, JxlEncoderAddImageFrame(frame, &format, pixels.Data(), pixels.Bytes())))
    return false;
  JxlEncoderCloseInput(encoder);
  return true;
}

bool TakeOutput(JxlEncoder* encoder, std::vector<std::uint8_t>& out) {
  out.resize(1 << 16);
  std::size_t used = 0;
  for (;;) {
    std::uint8_t* next = out.data() + used;
    std::size_t room = out.size() - used;
    const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &room);
    used = static_cast<std::size_t>(next - out.data());
    if (status == JXL_ENC_SUCCESS) break;
    if (status != JXL_ENC_NEED_MORE_OUTPUT) return Ok(encoder, status);
    out.resize(out.size() * 2);
  }
  out.resize(used);
  return true;
}

}  // namespace

// libjxl's usual curve from a JPEG-like quality (the one its tools take):
// 90 → 1.0 (visually lossless), 75 → 2.35, 50 → 4.6, 30 → 6.4, steeper
// below 30. At equal numbers it keeps at least JPEG's PSNR on photos.
float JxlDistance(int quality) {
  const double q = std::clamp(quality, 1, 100);
  const double distance =
      q >= 30 ? 0.1 + (100 - q) * 0.09 : 6.4 + std::pow(2.5, (30 - q) / 5.0) / 6.25;
  return static_cast<float>(std::min(distance, 25.0));
}

int JxlWriter::OpenWrite(const std::string& path, Image* image, const EncoderSettings& settings) {
  if (!image || image->Width() < 1 || image->Height() < 1) return 0;
  path_ = path;
  image_ = image;
  settings_ = settings;
  return 1;
}

int JxlWriter::WriteImage() {
  if (!image_) return 0;
  const std::uint64_t area = std::uint64_t{static_cast<std::uint32_t>(image_->Width())} *
                             static_cast<std::uint32_t>(image_->Height());
  if (!EnsureMemoryFor(area * kLibraryBytesPerPixel + kLibraryFixedBytes)) return 0;
  EncoderPixels pixels;
  if (!pixels.Take(*image_)) return 0;
  const std::unique_ptr<JxlEncoder, EncoderFree> encoder(JxlEncoderCreate(nullptr));
  if (!encoder) return ReportOutOfMemory(), 0;
  // libjxl's output is the same whatever the number of threads.
  EncoderThreads threads(64);
  std::unique_ptr<void, RunnerFree> runner;
  if (threads.Count() > 1) {
    runner.reset(JxlThreadParallelRunnerCreate(nullptr, threads.Count()));
    if (runner &&
        !Ok(encoder.get(),
            JxlEncoderSetParallelRunner(encoder.get(), JxlThreadParallelRunner, runner.get())))
      return 0;
  }
  std::vector<std::uint8_t> output;
  try {
    if (!SetPictureInfo(encoder.get(), *image_, pixels.HasAlpha(), settings_.lossless) ||
        !AddMetadataBoxes(encoder.get(), image_->Metadata()) ||
        !AddFrame(encoder.get(), pixels, area, settings_) || !TakeOutput(encoder.get(), output))
      return 0;
  } catch (const std::bad_alloc&) {
    return ReportOutOfMemory(), 0;
  }
  return WriteWholeFile(path_, output.data(), output.size()) ? 1 : 0;
}

ConvertStatus ConvertToJxl(const char* source, const char* target, int quality, int lossless,
                           int effort) {
  WriterOptions options;
  options.quality = quality;
  options.lossless = lossless;
  options.effort = effort;
  return RunEntryPoint(source, target, options, &ConvertRequestToJxl);
}

ConvertStatus ConvertRequestToJxl(const ConversionRequest& request) {
  const WriterOptions& o = request.writer;
  if (!ValidEncoderSettings(o.quality, o.lossless, o.effort)) return BadArgument;
  const EncoderSettings settings = {o.quality, o.lossless == 1, o.effort};
  return RunConversion(request, 0, OutputHolds::ProfileMetadataAndAlpha,
                       [&](const std::string& path, Image& image) {
    JxlWriter writer;
    return writer.OpenWrite(path, &image, settings) == 1 && writer.WriteImage() == 1;
  });
}

}  // namespace pixmill
