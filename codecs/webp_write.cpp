/*
 * Encodes a picture as WebP in memory, then writes the finished bytes to the target. The settings
 * become a libwebp configuration, the pixels are imported and compressed into a memory writer, and
 * the result goes out as it is or through a muxer that adds profile and metadata chunks.
 * WebpWriter keeps just a pointer to the image between OpenWrite and WriteImage, so the calls must
 * come in that order while the image is alive.
 */
#include "codecs/webp_write.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <memory>

#include "codecs/convert.h"
#include "codecs/library_guard.h"
#include "engine/report.h"

namespace pixmill {

namespace {

constexpr int kLargestSide = WEBP_MAX_DIMENSION;  // 16383

// The deleters let a unique_ptr clean up on early returns too. The picture, memory writer and data
// structs are local variables, so only what they own is released; the mux is a heap object and
// goes entirely.
struct PictureFree {
  void operator()(WebPPicture* p) const { WebPPictureFree(p); }
};
struct MemoryFree {
  void operator()(WebPMemoryWriter* w) const { WebPMemoryWriterClear(w); }
};
struct MuxFree {
  void operator()(WebPMux* m) const { WebPMuxDelete(m); }
};
struct DataFree {
  void operator()(WebPData* d) const { WebPDataClear(d); }
};

// libwebp's quality scale was made to follow JPEG's: at equal numbers the
// two give pictures of about the same fidelity (within 1.5 dB PSNR over
// 30-90 on photos), so the number passes through. The method (0-6) is the
// effort less one, 4 (libwebp's default) at effort 5.
bool Configure(WebPConfig& config, const EncoderSettings& settings, unsigned threads) {
  if (!WebPConfigInit(&config)) return false;
  // The clamp makes efforts 7, 8 and 9 alike (method 6), while effort 1 gives method 0.
  const int method = std::clamp(settings.effort - 1, 0, 6);
  if (settings.lossless) {
    // The preset sets the lossless flag, method and quality itself, so settings.quality plays no
    // part here.
    if (!WebPConfigLosslessPreset(&config, method)) return false;
    config.exact = 1;  // the colour under transparent pixels stays too
  } else {
    config.quality = static_cast<float>(settings.quality);
    config.method = method;
  }
  // A second thread for analysis and alpha; the bytes do not change.
  config.thread_level = threads > 1 ? 1 : 0;
  return WebPValidateConfig(&config) != 0;
}

bool Encode(const EncoderPixels& pixels, int width, int height, const WebPConfig& config,
            WebPMemoryWriter& output) {
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return false;
  // Taken over only after the init, since freeing reads the struct's pointers.
  const std::unique_ptr<WebPPicture, PictureFree> owned(&picture);
  picture.width = width;
  picture.height = height;
  // Must precede the import, which stores ARGB or converts to YUV according to this flag; the
  // conversion would lose colour that a lossless file has to keep.
  picture.use_argb = config.lossless;
  const int stride = static_cast<int>(pixels.Stride());
  const int imported = pixels.HasAlpha() ? WebPPictureImportRGBA(&picture, pixels.Data(), stride)
                                         : WebPPictureImportRGB(&picture, pixels.Data(), stride);
  if (!imported) return ReportOutOfMemory(), false;
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &output;
  if (WebPEncode(&config, &picture)) return true;
  if (picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ||
      picture.error_code == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY)
    ReportOutOfMemory();
  return false;
}

bool AddChunk(WebPMux* mux, const char* fourcc, const std::uint8_t* bytes, std::size_t size) {
  // An absent block is no error: the file goes without that chunk. The final 1 below makes the mux
  // copy the bytes.
  if (size == 0) return true;
  const WebPData data = {bytes, size};
  return WebPMuxSetChunk(mux, fourcc, &data, 1) == WEBP_MUX_OK;
}

// The bitstream with the profile and metadata beside it (a VP8X file), or
// alone when there are none.
bool WriteFile(const std::string& path, const WebPMemoryWriter& encoded,
               const ImageMetadata& metadata) {
  if (metadata.Empty()) return WriteWholeFile(path, encoded.mem, encoded.size);
  const std::unique_ptr<WebPMux, MuxFree> mux(WebPMuxNew());
  const WebPData bitstream = {encoded.mem, encoded.size};
  const auto* xmp = reinterpret_cast<const std::uint8_t*>(metadata.xmp.data());
  // The 0 makes the mux refer to the encoded bytes instead of copying them, so they have to
  // outlive it.
  if (!mux || WebPMuxSetImage(mux.get(), &bitstream, 0) != WEBP_MUX_OK ||
      !AddChunk(mux.get(), "ICCP", metadata.icc.data(), metadata.icc.size()) ||
      !AddChunk(mux.get(), "EXIF", metadata.exif.data(), metadata.exif.size()) ||
      !AddChunk(mux.get(), "XMP ", xmp, metadata.xmp.size()))
    return ReportOutOfMemory(), false;
  WebPData assembled;
  WebPDataInit(&assembled);
  const std::unique_ptr<WebPData, DataFree> owned(&assembled);
  if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) return ReportOutOfMemory(), false;
  return WriteWholeFile(path, assembled.bytes, assembled.size);
}

}  // namespace

// Touches no file yet; the image is borrowed, not copied.
int WebpWriter::OpenWrite(const std::string& path, Image* image, const EncoderSettings& settings) {
  if (!image || image->Width() < 1 || image->Height() < 1) return 0;
  path_ = path;
  image_ = image;
  settings_ = settings;
  return 1;
}

int WebpWriter::WriteImage() {
  if (!image_) return 0;
  if (image_->Width() > kLargestSide || image_->Height() > kLargestSide) {
    ReportFailure(FailureCause::Other, "too large for WebP (16383 × 16383 at most)");
    return 0;
  }
  EncoderPixels pixels;
  if (!pixels.Take(*image_)) return 0;
  // Configure asks only whether the count exceeds one, so more than two would bring nothing.
  EncoderThreads threads(2);
  WebPConfig config;
  if (!Configure(config, settings_, threads.Count())) return 0;
  WebPMemoryWriter encoded;
  WebPMemoryWriterInit(&encoded);
  // Lives to the end of the function because WriteFile still reads the buffer; a failed encode
  // frees it as well.
  const std::unique_ptr<WebPMemoryWriter, MemoryFree> owned(&encoded);
  if (!Encode(pixels, image_->Width(), image_->Height(), config, encoded)) return 0;
  return WriteFile(path_, encoded, image_->Metadata()) ? 1 : 0;
}

ConvertStatus ConvertToWebp(const char* source, const char* target, int quality, int lossless,
                            int effort) {
  WriterOptions options;
  options.quality = quality;
  options.lossless = lossless;
  options.effort = effort;
  return RunEntryPoint(source, target, options, &ConvertRequestToWebp);
}

ConvertStatus ConvertRequestToWebp(const ConversionRequest& request) {
  const WriterOptions& o = request.writer;
  // Checked on the raw integers before the run starts: once reduced to a bool below, a lossless
  // value of 2 would pass for lossy.
  if (!ValidEncoderSettings(o.quality, o.lossless, o.effort)) return BadArgument;
  const EncoderSettings settings = {o.quality, o.lossless == 1, o.effort};
  return RunConversion(request, 0, OutputHolds::ProfileMetadataAndAlpha,
                       [&](const std::string& path, Image& image) {
    WebpWriter writer;
    return writer.OpenWrite(path, &image, settings) == 1 && writer.WriteImage() == 1;
  });
}

}  // namespace pixmill
