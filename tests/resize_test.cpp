/*
 * Checks resizing at three depths: the rule text a user types, the size arithmetic, and the pixels
 * that come out. The first two call plain functions and touch no files. The pixel tests either
 * write a BMP into the scratch folder, convert it and load the result back, or build an Image in
 * memory and call ResizeImage directly. Expected values are worked out by hand, so a change in
 * rounding or in averaging shows up here as a failed number.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "codecs/convert.h"
#include "codecs/loader.h"
#include "codecs/resize.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::ScratchTest;
using Kind = ResizeRule::Kind;

// One line of the parser's table. An empty rule means the text must be refused.
struct RuleCase {
  const char* text;
  std::optional<ResizeRule> rule;
};

class RuleTexts : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RuleTexts, ParsesWhatItShouldAndNothingElse) {
  EXPECT_EQ(ParseResizeRule(GetParam().text), GetParam().rule);
  // An accepted text must also print back exactly as it was typed, so the table can take a valid
  // row only in the spelling ResizeRuleText produces.
  if (GetParam().rule) {
    EXPECT_EQ(ResizeRuleText(*GetParam().rule), GetParam().text);
  }
}

// Tests are named by index because gtest allows only letters, digits and underscores in these
// names, which rules out texts such as "50%". A row inserted in the middle renumbers those after
// it.
INSTANTIATE_TEST_SUITE_P(
    Texts, RuleTexts,
    ::testing::Values(RuleCase{"1600", ResizeRule{Kind::LongestSide, 1600, false}},
                      RuleCase{"50%", ResizeRule{Kind::Percent, 50, false}},
                      RuleCase{"200%!", ResizeRule{Kind::Percent, 200, true}},
                      RuleCase{"4000!", ResizeRule{Kind::LongestSide, 4000, true}},
                      RuleCase{"none", ResizeRule{}}, RuleCase{"", std::nullopt},
                      RuleCase{"0", std::nullopt}, RuleCase{"-5", std::nullopt},
                      RuleCase{"12px", std::nullopt}, RuleCase{"%", std::nullopt},
                      RuleCase{"!", std::nullopt}, RuleCase{"70000", std::nullopt},
                      RuleCase{"50%%", std::nullopt}, RuleCase{" 50", std::nullopt}),
    [](const auto& info) { return "case_" + std::to_string(info.index); });

TEST(ResizedSize, ShrinksByTheRuleAndEnlargesOnlyWhenAsked) {
  const ResizeRule longest{Kind::LongestSide, 100, false};
  EXPECT_EQ(ResizedSize(longest, 400, 200), (PictureSize{100, 50}));
  EXPECT_EQ(ResizedSize(longest, 200, 400), (PictureSize{50, 100}));
  EXPECT_EQ(ResizedSize(longest, 50, 20), (PictureSize{50, 20})) << "smaller pictures stay";
  // The trailing flag permits enlarging: the longest side goes from 50 to 100, a factor of 2, so
  // 20 becomes 40.
  EXPECT_EQ(ResizedSize({Kind::LongestSide, 100, true}, 50, 20), (PictureSize{100, 40}));
  // Half of 3 is 1.5, and the expected 2 pins rounding up at the half instead of cutting off.
  EXPECT_EQ(ResizedSize({Kind::Percent, 50, false}, 3, 3), (PictureSize{2, 2}));
  // One percent of 10 is 0.1, which would round to nothing. The width is held at 1 while the
  // height follows the rule to 30, so the proportions give way here.
  EXPECT_EQ(ResizedSize({Kind::Percent, 1, false}, 10, 3000), (PictureSize{1, 30}))
      << "never below one pixel";
  EXPECT_EQ(ResizedSize({Kind::Percent, 200, false}, 10, 10), (PictureSize{10, 10}));
  EXPECT_EQ(ResizedSize({Kind::Percent, 100, true}, 10, 10), (PictureSize{10, 10}));
  EXPECT_EQ(ResizedSize({}, 10, 10), (PictureSize{10, 10}));
}

class Resize : public ScratchTest {};

// Black and white stripes halved average in light, not in code values:
// linear 0.5 is sRGB 188, where a resampler of code values gives 128.
TEST_F(Resize, StripesHalvedAverageInLinearLight) {
  const std::string source = dir.File("stripes.bmp");
  test::WriteFile(source, test::MakeBmp(64, 32, [](int x, int) {
    const std::uint8_t v = x % 2 ? 255 : 0;
    return Rgb{v, v, v};
  }));
  // Both paths are named strings, so the pointers taken from them stay good until the conversion
  // call. A temporary would be gone at the end of its own statement.
  const std::string halfPath = dir.File("half.bmp");
  ConversionRequest request;
  request.source = source.c_str();
  request.destination = halfPath.c_str();
  request.resize = {Kind::Percent, 50, false};
  ASSERT_EQ(ConvertRequestToBmp(request), Converted);
  Image half;
  ASSERT_EQ(LoadImageFile(dir.File("half.bmp").c_str(), half), Converted);
  ASSERT_EQ(std::tuple(half.Width(), half.Height()), std::tuple(32, 16));
  // Two pixels at each border are left out, since a filter has fewer neighbours there. The
  // tolerance of 2 accepts 186 to 190, far from the 128 of a plain average.
  for (int y = 2; y < 14; ++y)
    for (int x = 2; x < 30; ++x)
      EXPECT_NEAR(half.Row(y)[3 * x], 188, 2) << x << "," << y;

  // The fixed entry point keeps the size.
  ASSERT_EQ(ConvertToBmp(source.c_str(), dir.File("same.bmp").c_str()), Converted);
  Image same;
  ASSERT_EQ(LoadImageFile(dir.File("same.bmp").c_str(), same), Converted);
  EXPECT_EQ(std::tuple(same.Width(), same.Height()), std::tuple(64, 32));
}

// Every kind of picture the readers make: gray stays gray, a palette
// picture becomes RGB on the way, and a flat colour stays that colour.
TEST_F(Resize, EveryPictureKindKeepsAFlatColour) {
  // A colors value of 0 means no palette, so depth 8 appears twice: once as gray, which stays at
  // 8, and once with four palette entries, which comes out at 24.
  struct KindCase {
    std::uint32_t depth;
    std::int32_t colors;
    std::uint32_t resizedDepth;
  };
  for (const KindCase c : {KindCase{8, 0, 8}, KindCase{8, 4, 24}, KindCase{16, 0, 24},
                           KindCase{24, 0, 24}, KindCase{32, 0, 32}}) {
    Image image;
    ASSERT_EQ(image.Create(30, 20, c.depth, c.colors), 1);
    for (int i = 0; i < c.colors; ++i) image.Palette()[i] = {10, 200, 90, 0};
    // Each fill repeats per pixel, so the picture is flat: the same byte pair for depth 16, index
    // 2 of the four equal palette entries, or 77 in every byte.
    for (std::uint32_t i = 0; i < image.PixelBytes(); ++i)
      image.Pixels()[i] = c.depth == 16 ? (i % 2 ? 0x2a : 0x55) : c.colors ? 2 : 77;
    Image resized;
    // The longest side shrinks from 30 to 12, a factor of 0.4, which takes 20 to 8.
    ASSERT_EQ(ResizeImage(image, {Kind::LongestSide, 12, false}, resized), 1) << c.depth;
    ASSERT_EQ(std::tuple(resized.Width(), resized.Height(), resized.Depth()),
              std::tuple(12, 8, c.resizedDepth));
    Image expected;
    ASSERT_EQ(image.ConvertDepth(expected, 24, 0), 1);
    Image got;
    ASSERT_EQ(resized.ConvertDepth(got, 24, 0), 1);
    // Both pictures are compared as 24-bit, whatever depth the resize chose. Pixel 5 of row 4 lies
    // well inside the 12 by 8 result, and any source pixel will do as the reference.
    for (int x = 0; x < 3; ++x) EXPECT_EQ(got.Row(4)[5 * 3 + x], expected.Row(0)[x]) << c.depth;
  }
  Image small;
  ASSERT_EQ(small.Create(5, 5, 24, 0), 1);
  Image untouched;
  // Success with an empty result means the source already fits, so a caller has to look at the
  // result's width before using it in place of the source.
  ASSERT_EQ(ResizeImage(small, {Kind::LongestSide, 12, false}, untouched), 1);
  EXPECT_EQ(untouched.Width(), 0) << "nothing to do leaves the result empty";
}

}  // namespace
}  // namespace pixmill
