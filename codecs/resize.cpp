/*
 * Turns a resize text into a rule, works out the size that rule gives a picture, and resamples the
 * picture to it with stb_image_resize. ResizeImage asks ResizedSize for the target first and
 * touches no pixels when the size stays. Otherwise LayoutOf decides whether the pixels go to the
 * resampler as stored or through a 24-bit RGB copy.
 */
#include "codecs/resize.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

// The resampler is a single header; its code is compiled here, with our
// allocation failure path (it returns 0) and no asserts on our inputs.
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#define STBIR_ASSERT(x) static_cast<void>(0)
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb_image_resize.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace pixmill {

namespace {

// Channels of one pixel and which of them is alpha, as the resampler takes
// them; nothing for a kind it cannot take as it is.
struct Layout {
  int channels;
  int alpha;
};

// An 8-bit picture with a palette is refused because its bytes are indexes, and a blend of two
// indexes is no colour between them.
std::optional<Layout> LayoutOf(const Image& image) {
  switch (image.Depth()) {
    case 8:
      if (image.ColorCount() == 0) return Layout{1, STBIR_ALPHA_CHANNEL_NONE};
      return std::nullopt;
    case 24: return Layout{3, STBIR_ALPHA_CHANNEL_NONE};
    case 32: return Layout{4, 0};  // alpha first
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<ResizeRule> ParseResizeRule(const std::string& text) {
  if (text == "none") return ResizeRule{};
  std::string body = text;
  ResizeRule rule;
  // Suffixes come off from the end, so their order is fixed: "200%!" loses "!" and then "%", while
  // "50!%" leaves "50!", which is not a number to its end and is refused below.
  if (!body.empty() && body.back() == '!') {
    rule.enlarge = true;
    body.pop_back();
  }
  rule.kind = ResizeRule::Kind::LongestSide;
  if (!body.empty() && body.back() == '%') {
    rule.kind = ResizeRule::Kind::Percent;
    body.pop_back();
  }
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), rule.value);
  // A side of more than 65535 pixels or a thousandfold enlargement is a typo.
  const int most = rule.kind == ResizeRule::Kind::Percent ? 100000 : 65535;
  if (body.empty() || error != std::errc() || end != body.data() + body.size() || rule.value < 1 ||
      rule.value > most)
    return std::nullopt;
  return rule;
}

std::string ResizeRuleText(const ResizeRule& rule) {
  if (rule.kind == ResizeRule::Kind::None) return "none";
  return std::to_string(rule.value) + (rule.kind == ResizeRule::Kind::Percent ? "%" : "") +
         (rule.enlarge ? "!" : "");
}

PictureSize ResizedSize(const ResizeRule& rule, int width, int height) {
  const PictureSize same{width, height};
  if (rule.kind == ResizeRule::Kind::None || width < 1 || height < 1 || rule.value < 1) return same;
  // With 1600 as the longest side, 4000 × 3000 gets the scale 0.4 and becomes 1600 × 1200.
  const double scale = rule.kind == ResizeRule::Kind::Percent
                           ? rule.value / 100.0
                           : static_cast<double>(rule.value) / std::max(width, height);
  if (scale == 1.0 || (scale > 1.0 && !rule.enlarge)) return same;
  const auto side = [scale](int length) {
    const double scaled = std::round(length * scale);
    // A thin side can round to nothing: 10000 × 3 brought to 100 has the scale 0.01, and 0.03
    // rounds to 0, so it is held at 1. The upper bound keeps the cast to int defined.
    return static_cast<int>(std::clamp(scaled, 1.0, 2147483647.0));
  };
  return {side(width), side(height)};
}

int ResizeImage(const Image& image, const ResizeRule& rule, Image& resized) {
  resized.Release();
  const PictureSize size = ResizedSize(rule, image.Width(), image.Height());
  // Rounding can also end at the old size, as 1 × 1 at 50% does; that too is a success with an
  // empty result.
  if (size == PictureSize{image.Width(), image.Height()}) return 1;
  Image rgb;
  const Image* source = &image;
  std::optional<Layout> layout = LayoutOf(image);
  if (!layout) {
    if (image.ConvertDepth(rgb, 24, 0) != 1) return 0;
    source = &rgb;
    layout = LayoutOf(rgb);
  }
  if (resized.Create(size.width, size.height, source->Depth(), 0) != 1) return 0;
  // With flags 0 the resampler weights colours by alpha, so fully transparent pixels do not tint
  // their neighbours.
  if (!stbir_resize_uint8_srgb(source->Pixels(), source->Width(), source->Height(), source->RowBytes(),
                               resized.Pixels(), resized.Width(), resized.Height(), resized.RowBytes(),
                               layout->channels, layout->alpha, 0)) {
    resized.Release();
    return 0;
  }
  resized.Flush();
  return 1;
}

}  // namespace pixmill
