// Making pictures smaller (or larger, when asked) between the load and the
// writer: the longest side to a number of pixels, or both sides by a
// percentage, resampled in linear light so that edges and fine patterns
// keep their brightness.
#pragma once

#include <optional>
#include <string>

#include "engine/image.h"

namespace pixmill {

struct ResizeRule {
  enum class Kind { None, LongestSide, Percent };
  Kind kind = Kind::None;
  int value = 0;         // pixels of the longest side, or percent (1..)
  bool enlarge = false;  // also make pictures larger; otherwise they stay
  bool operator==(const ResizeRule&) const = default;
};

// "1600" (longest side), "50%", or "none"; "!" at the end allows enlarging
// ("4000!", "200%!"). Nothing for any other text.
std::optional<ResizeRule> ParseResizeRule(const std::string& text);
// The text ParseResizeRule reads back.
std::string ResizeRuleText(const ResizeRule& rule);

// The width and height `rule` gives a picture of `width` × `height`; the
// same size when it leaves the picture alone. Never below 1 × 1.
struct PictureSize {
  int width;
  int height;
  bool operator==(const PictureSize&) const = default;
};
PictureSize ResizedSize(const ResizeRule& rule, int width, int height);

// Makes `resized` the picture resampled to ResizedSize (a palette or 16-bit
// picture becomes 24-bit RGB on the way), or leaves it empty when the rule
// keeps the size. 1 on success; 0 when a store or the resampler's memory
// could not be had.
int ResizeImage(const Image& image, const ResizeRule& rule, Image& resized);

}  // namespace pixmill
