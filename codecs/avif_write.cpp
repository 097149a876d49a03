#include "codecs/avif_write.h"

#include <avif/avif.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "codecs/convert.h"
#include "codecs/library_guard.h"
#include "engine/report.h"

namespace pixmill {

namespace {

// libaom's own limit on a frame's side.
constexpr int kLargestSide = 65536;

struct ImageFree {
  void operator()(avifImage* i) const { avifImageDestroy(i); }
};
struct EncoderFree {
  void operator()(avifEncoder* e) const { avifEncoderDestroy(e); }
};
struct DataFree {
  void operator()(avifRWData* d) const { avifRWDataFree(d); }
};

bool Failed(avifResult result) {
  if (result == AVIF_RESULT_OK) return false;
  if (result == AVIF_RESULT_OUT_OF_MEMORY)
    ReportOutOfMemory();
  else
    ReportFailure(FailureCause::Other, LibraryWords(avifResultToString(result)));
  return true;
}

// Lossy: 4:2:0, BT.601 full range, sRGB primaries and transfer unless a
// profile says otherwise. Lossless: the identity matrix over 4:4:4, so the
// planes are the RGB values themselves.
std::unique_ptr<avifImage, ImageFree> MakeAvifImage(const Image& image, bool lossless) {
  std::unique_ptr<avifImage, ImageFree> avif(
      avifImageCreate(static_cast<std::uint32_t>(image.Width()),
                      static_cast<std::uint32_t>(image.Height()), 8,
                      lossless ? AVIF_PIXEL_FORMAT_YUV444 : AVIF_PIXEL_FORMAT_YUV420));
  if (!avif) return avif;
  avif->yuvRange = AVIF_RANGE_FULL;
  avif->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
  avif->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
  avif->matrixCoefficients =
      lossless ? AVIF_MATRIX_COEFFICIENTS_IDENTITY : AVIF_MATRIX_COEFFICIENTS_BT601;
  const ImageMetadata& metadata = image.Metadata();
  if (!metadata.icc.empty()) {
    avifImageSetProfileICC(avif.get(), metadata.icc.data(), metadata.icc.size());
    avif->colorPrimaries = AVIF_COLOR_PRIMARIES_UNSPECIFIED;
    avif->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_UNSPECIFIED;
  }
  if (!metadata.exif.empty())
    avifImageSetMetadataExif(avif.get(), metadata.exif.data(), metadata.exif.size());
  if (!metadata.xmp.empty())
    avifImageSetMetadataXMP(avif.get(), reinterpret_cast<const std::uint8_t*>(metadata.xmp.data()),
                            metadata.xmp.size());
  return avif;
}

void Configure(avifEncoder& encoder, const EncoderSettings& settings, unsigned threads) {
  encoder.codecChoice = AVIF_CODEC_CHOICE_AOM;
  // libaom's bytes are the same at any number of threads from 2 up, but
  // not on one thread (measured with 3.6: 1 differs, 2-15 agree), so it
  // always gets two; on a busy batch the second only shares a core.
  encoder.maxThreads = static_cast<int>(std::max(threads, 2u));
  // No tiles, which would change the bytes.
  encoder.tileRowsLog2 = 0;
  encoder.tileColsLog2 = 0;
  // libaom's speed 0-10 (10 the fastest), 6 (libavif's and avifenc's usual
  // choice for stills) at effort 5.
  encoder.speed = std::clamp(11 - settings.effort, 0, 10);
  const int quantizer = settings.lossless ? AVIF_QUANTIZER_LOSSLESS : AvifQuantizer(settings.quality);
  encoder.minQuantizer = encoder.maxQuantizer = quantizer;
  encoder.minQuantizerAlpha = encoder.maxQuantizerAlpha = quantizer;
}

}  // namespace

// Matched on photos by PSNR against JPEG at the same number: quantizer
// 8 + 0.55 × (100 − quality), so 90 → 14, 75 → 22, 50 → 36, 30 → 47 give
// about JPEG's fidelity at a third of its size; 100 → 8, 1 → 62.
int AvifQuantizer(int quality) {
  const int q = std::clamp(quality, 1, 100);
  return static_cast<int>(std::lround(8 + 0.55 * (100 - q)));
}

int AvifWriter::OpenWrite(const std::string& path, Image* image, const EncoderSettings& settings) {
  if (!image || image->Width() < 1 || image->Height() < 1) return 0;
  path_ = path;
  image_ = image;
  settings_ = settings;
  return 1;
}

int AvifWriter::WriteImage() {
  if (!image_) return 0;
  if (image_->Width() > kLargestSide || image_->Height() > kLargestSide) {
    ReportFailure(FailureCause::Other, "too large for AVIF (65536 × 65536 at most)");
    return 0;
  }
  EncoderPixels pixels;
  if (!pixels.Take(*image_)) return 0;
  const std::unique_ptr<avifImage, ImageFree> avif = MakeAvifImage(*image_, settings_.lossless);
  if (!avif) return ReportOutOfMemory(), 0;

  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, avif.get());
  rgb.depth = 8;
  rgb.format = pixels.HasAlpha() ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
  rgb.pixels = const_cast<std::uint8_t*>(pixels.Data());  // only read
  rgb.rowBytes = pixels.Stride();
  // libavif's own conversion, not libyuv's (which it uses where it was
  // built with it, as on Debian, not in the Windows build): the same planes,
  // and so the same file, from every build.
  rgb.avoidLibYUV = AVIF_TRUE;
  if (Failed(avifImageRGBToYUV(avif.get(), &rgb))) return 0;

  const std::unique_ptr<avifEncoder, EncoderFree> encoder(avifEncoderCreate());
  if (!encoder) return ReportOutOfMemory(), 0;
  EncoderThreads threads(64);
  Configure(*encoder, settings_, threads.Count());
  avifRWData output = AVIF_DATA_EMPTY;
  const std::unique_ptr<avifRWData, DataFree> owned(&output);
  if (Failed(avifEncoderWrite(encoder.get(), avif.get(), &output))) return 0;
  return WriteWholeFile(path_, output.data, output.size) ? 1 : 0;
}

ConvertStatus ConvertToAvif(const char* source, const char* target, int quality, int lossless,
                            int effort) {
  WriterOptions options;
  options.quality = quality;
  options.lossless = lossless;
  options.effort = effort;
  return RunEntryPoint(source, target, options, &ConvertRequestToAvif);
}

ConvertStatus ConvertRequestToAvif(const ConversionRequest& request) {
  const WriterOptions& o = request.writer;
  if (!ValidEncoderSettings(o.quality, o.lossless, o.effort)) return BadArgument;
  const EncoderSettings settings = {o.quality, o.lossless == 1, o.effort};
  return RunConversion(request, 0, OutputHolds::ProfileMetadataAndAlpha,
                       [&](const std::string& path, Image& image) {
    AvifWriter writer;
    return writer.OpenWrite(path, &image, settings) == 1 && writer.WriteImage() == 1;
  });
}

}  // namespace pixmill
