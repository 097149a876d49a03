/*
 * Plugs dav1d into libheif as an AV1 decoder whose frame allocation is capped by what the stream
 * itself declares. UseBoundedAv1 registers a table of callbacks, through which libheif creates a
 * Decoder, hands it the coded bytes and asks for the picture. dav1d is opened only at that last
 * step, because its frame limit comes from the sequence headers in the bytes pushed before.
 * DecodeImage then takes one picture, sets its colour description and copies its planes into an
 * image handed over to libheif.
 */
#include "codecs/heif_av1.h"

#include <dav1d/dav1d.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "codecs/codec_threads.h"
#include "codecs/heif_bounds.h"

namespace pixmill {

namespace {

// Above the built-in dav1d (150) and aom (100) plugins.
constexpr int kPriority = 200;
// libheif refuses larger pictures before they reach a decoder.
constexpr unsigned kFrameSizeLimit = 32768u * 32768u;

constexpr heif_error kOk = {heif_error_Ok, heif_suberror_Unspecified, "Success"};
constexpr heif_error kFailed = {heif_error_Decoder_plugin_error, heif_suberror_Unspecified,
                                "AV1 decoding failed"};
constexpr heif_error kNoMemory = {heif_error_Memory_allocation_error, heif_suberror_Unspecified,
                                  "out of memory"};

// The state of one decoding, which libheif carries as a void pointer. A nonzero data.sz means the
// coded bytes are still owned here; dav1d_send_data clears it once it has consumed them, and
// FreeDecoder goes by that when it releases them.
struct Decoder {
  Dav1dContext* context = nullptr;  // opened once the data is all there
  Dav1dData data{};                 // the coded picture, until dav1d takes it
  bool strict = false;
};

const char* Name() { return "dav1d on the calling thread"; }

int Supports(heif_compression_format format) {
  return format == heif_compression_AV1 ? kPriority : 0;
}

heif_error NewDecoder(void** out) {
  auto* decoder = new (std::nothrow) Decoder;
  if (!decoder) return kNoMemory;
  *out = decoder;
  return kOk;
}

// The largest frame the sequence headers among the OBUs allow, or 0 when
// there is none: dav1d refuses any frame header naming more, before it
// allocates the frame. A frame without the reduced header may name a size
// of its own beyond its sequence header's.
std::uint64_t LargestFrame(const std::uint8_t* data, std::size_t size) {
  // The product is taken in 64 bits: a header can name 65536 x 65536, which is 2^32 and would wrap
  // to 0 in 32 bits. If the walk fails the result is 0 even when an earlier header was read, and
  // OpenDav1d refuses on 0.
  std::uint64_t largest = 0;
  const bool read = ForEachAv1Sequence(data, size, [&](const std::uint8_t* payload, std::size_t n) {
    CodedFormat format;
    if (!ReadAv1Sequence(payload, n, format)) return false;
    largest = std::max(largest, std::uint64_t{format.width} * format.height);
    return true;
  });
  return read ? largest : 0;
}

bool OpenDav1d(Decoder& decoder) {
  // This has to run after the data is pushed and before any of it is sent, since the limit is read
  // from decoder.data. The cast to unsigned further down loses nothing, as anything above 2^30 is
  // refused first.
  const std::uint64_t largest = LargestFrame(decoder.data.data, decoder.data.sz);
  if (largest == 0 || largest > kFrameSizeLimit) return false;
  Dav1dSettings settings;
  dav1d_default_settings(&settings);
  // 0 lets dav1d pick one thread per core.
  settings.n_threads = CodecThreads() == 1 ? 1 : 0;
  // With one frame in flight dav1d can return the picture without waiting for later frames.
  settings.max_frame_delay = 1;
  settings.frame_size_limit = static_cast<unsigned>(largest);
  settings.all_layers = 0;
  return dav1d_open(&decoder.context, &settings) == 0;
}

void FreeDecoder(void* raw) {
  auto* decoder = static_cast<Decoder*>(raw);
  if (!decoder) return;
  if (decoder->data.sz) dav1d_data_unref(&decoder->data);
  if (decoder->context) dav1d_close(&decoder->context);
  delete decoder;
}

void SetStrict(void* raw, int strict) { static_cast<Decoder*>(raw)->strict = strict != 0; }

// libheif pushes a picture's data in one piece; a second piece is appended.
heif_error PushData(void* raw, const void* bytes, std::size_t size) {
  auto* decoder = static_cast<Decoder*>(raw);
  Dav1dData joined{};
  const std::size_t held = decoder->data.sz;
  if (size == 0) return kOk;
  if (size > SIZE_MAX - held) return kNoMemory;
  std::uint8_t* to = dav1d_data_create(&joined, held + size);
  if (!to) return kNoMemory;
  if (held) std::memcpy(to, decoder->data.data, held);
  std::memcpy(to + held, bytes, size);
  // The old buffer goes only after its bytes are copied, so a failed allocation above leaves the
  // data held so far intact.
  if (held) dav1d_data_unref(&decoder->data);
  decoder->data = joined;
  return kOk;
}

// Sends the coded picture and takes the decoded one, draining dav1d once
// the data is all sent.
bool TakePicture(Decoder& decoder, Dav1dPicture& picture) {
  // EAGAIN from sending means that pictures must be taken first, and from receiving that more data
  // is needed. Once the data is gone one further round is allowed, because asking again with
  // nothing new sent makes dav1d flush what it holds. EAGAIN after that means there is no picture,
  // which ends the loop.
  bool drained = false;
  for (;;) {
    const int sent = dav1d_send_data(decoder.context, &decoder.data);
    if (sent < 0 && sent != DAV1D_ERR(EAGAIN)) return false;
    const int got = dav1d_get_picture(decoder.context, &picture);
    if (got == 0) return true;
    if (got != DAV1D_ERR(EAGAIN) || drained) return false;
    if (decoder.data.sz == 0) drained = true;
  }
}

bool Layout(Dav1dPixelLayout layout, heif_colorspace& colorspace, heif_chroma& chroma) {
  colorspace = heif_colorspace_YCbCr;
  switch (layout) {
    case DAV1D_PIXEL_LAYOUT_I420: chroma = heif_chroma_420; return true;
    case DAV1D_PIXEL_LAYOUT_I422: chroma = heif_chroma_422; return true;
    case DAV1D_PIXEL_LAYOUT_I444: chroma = heif_chroma_444; return true;
    case DAV1D_PIXEL_LAYOUT_I400:
      colorspace = heif_colorspace_monochrome;
      chroma = heif_chroma_monochrome;
      return true;
  }
  return false;
}

// The colour description the bitstream carries, as libheif's own plugin
// passes it on (the container's `colr` box, when there is one, wins).
heif_error SetColour(const Dav1dSequenceHeader& header, heif_image* image, bool strict) {
  heif_color_profile_nclx nclx{};
  nclx.version = 1;
  const heif_error steps[] = {
      heif_nclx_color_profile_set_color_primaries(&nclx, static_cast<std::uint16_t>(header.pri)),
      heif_nclx_color_profile_set_transfer_characteristics(&nclx,
                                                          static_cast<std::uint16_t>(header.trc)),
      heif_nclx_color_profile_set_matrix_coefficients(&nclx,
                                                      static_cast<std::uint16_t>(header.mtrx))};
  // In strict mode the first value libheif rejects fails the decoding. Otherwise it becomes a
  // warning on the image and the remaining steps still count.
  for (const heif_error& step : steps) {
    if (step.code == heif_error_Ok) continue;
    if (strict) return step;
    heif_image_add_decoding_warning(image, step);
  }
  nclx.full_range_flag = header.color_range != 0;
  return heif_image_set_nclx_color_profile(image, &nclx);
}

heif_error CopyPlanes(const Dav1dPicture& picture, heif_chroma chroma, heif_image* image) {
  const heif_channel channels[] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
  const int planes = chroma == heif_chroma_monochrome ? 1 : 3;
  // 8 bits take one byte a sample, 10 and 12 bits take two: (10 + 7) / 8 is 2.
  const int bytesPerSample = (picture.p.bpc + 7) / 8;
  for (int c = 0; c < planes; ++c) {
    int width = picture.p.w, height = picture.p.h;
    // Halved chroma rounds up, so a luma width of 5 has 3 chroma samples.
    if (c > 0 && chroma != heif_chroma_444) width = (width + 1) / 2;
    if (c > 0 && chroma == heif_chroma_420) height = (height + 1) / 2;
    const heif_error added = heif_image_add_plane(image, channels[c], width, height, picture.p.bpc);
    if (added.code != heif_error_Ok) return added;
    int stride = 0;
    std::uint8_t* to = heif_image_get_plane(image, channels[c], &stride);
    if (!to) return kFailed;
    const auto* from = static_cast<const std::uint8_t*>(picture.data[c]);
    // dav1d keeps one stride for luma and one shared by both chroma planes. Rows are copied one at
    // a time because the two libraries may pad them differently.
    const std::ptrdiff_t fromStride = picture.stride[c > 0 ? 1 : 0];
    for (int y = 0; y < height; ++y)
      std::memcpy(to + static_cast<std::ptrdiff_t>(y) * stride, from + y * fromStride,
                  static_cast<std::size_t>(width) * bytesPerSample);
  }
  return kOk;
}

heif_error DecodeImage(void* raw, heif_image** out) {
  auto& decoder = *static_cast<Decoder*>(raw);
  if (!decoder.context && !OpenDav1d(decoder)) return kFailed;
  Dav1dPicture picture{};
  if (!TakePicture(decoder, picture)) {
    // The picture starts zeroed, so releasing it is valid even when dav1d delivered nothing.
    dav1d_picture_unref(&picture);
    return kFailed;
  }
  heif_colorspace colorspace;
  heif_chroma chroma;
  heif_image* image = nullptr;
  heif_error result = kFailed;
  if (Layout(picture.p.layout, colorspace, chroma) && picture.seq_hdr) {
    result = heif_image_create(picture.p.w, picture.p.h, colorspace, chroma, &image);
    if (result.code == heif_error_Ok) result = SetColour(*picture.seq_hdr, image, decoder.strict);
    if (result.code == heif_error_Ok) result = CopyPlanes(picture, chroma, image);
  }
  dav1d_picture_unref(&picture);
  if (result.code != heif_error_Ok) {
    // A partly filled image is released here; *out is written only on success, when libheif
    // becomes the owner.
    if (image) heif_image_release(image);
    return result;
  }
  *out = image;
  return kOk;
}

// The fields go by position, and the two nulls are the init and deinit hooks. The table has static
// storage because libheif keeps the pointer to it.
constexpr heif_decoder_plugin kPlugin = {
    3,        Name,       nullptr,  nullptr,   Supports,   NewDecoder, FreeDecoder,
    PushData, DecodeImage, SetStrict, "pixmill-dav1d"};

}  // namespace

void UseBoundedAv1(heif_context* context) { heif_register_decoder(context, &kPlugin); }

}  // namespace pixmill
