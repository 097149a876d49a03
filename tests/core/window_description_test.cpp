#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/window_description.h"

namespace pixmill {
namespace {

LayoutPlace PlaceOfParent(const ControlRow& row) {
  if (row.parent == ControlId::Window) return {0, 0, kWindowPlace.width, kWindowPlace.height};
  return ControlOf(row.parent).place;
}

// A control reaching past its container is cut off by it in both windows.
TEST(WindowDescription, EveryControlLiesInsideItsParent) {
  for (const ControlRow& row : WindowControls()) {
    const LayoutPlace parent = PlaceOfParent(row);
    EXPECT_GE(row.place.x, 0) << row.name;
    EXPECT_GE(row.place.y, 0) << row.name;
    EXPECT_GT(row.place.width, 0) << row.name;
    EXPECT_GT(row.place.height, 0) << row.name;
    EXPECT_LE(row.place.x + row.place.width, parent.width) << row.name;
    EXPECT_LE(row.place.y + row.place.height, parent.height) << row.name;
  }
}

// The windows find controls by id and the tests by name: both must be one
// to one, and ControlOf must give back the row asked for.
TEST(WindowDescription, IdsAndNamesAreOneToOne) {
  std::set<std::string> names;
  for (const ControlRow& row : WindowControls()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_EQ(&ControlOf(row.id), &row) << row.name;
  }
  EXPECT_EQ(names.size(), kControlIdCount - 1);  // every id but Window
}

TEST(WindowDescription, EveryFormatHasOneRadioAndOneIsChecked) {
  int checked = 0;
  std::set<ControlId> taken;
  for (const OutputFormat& format : OutputFormats()) {
    if (format.writer->radioPlace == kNotARadioButton) continue;
    EXPECT_TRUE(taken.insert(FormatRadio(format.id)).second) << "two writers on the place of " << format.cliName;
    const ControlRow& radio = ControlOf(FormatRadio(format.id));
    EXPECT_EQ(radio.kind, ControlKind::Radio) << format.radioCaption;
    // The ten keep their captions; the three beside SGI show the format's name.
    EXPECT_STREQ(radio.name, format.radioCaption);
    EXPECT_TRUE(ControlCaption(radio) == format.radioCaption || ControlCaption(radio) == format.writer->caption)
        << ControlCaption(radio);
    EXPECT_EQ(RadioFormat(radio.id), format.id) << format.radioCaption;
    checked += radio.initial.checked;
  }
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(taken.size(), static_cast<std::size_t>(kFormatRadioPlaces)) << "a place without a writer";
  EXPECT_TRUE(ControlOf(FormatRadio(TargetFormat::Jpg)).initial.checked);
  EXPECT_EQ(RadioFormat(ControlId::ConvertButton), std::nullopt);
  EXPECT_EQ(RadioFormat(ControlId::Window), std::nullopt);
}

// The summary line counts the writers in the language it speaks (the Qt
// window's test holds today's text): the numbers of today's count and of
// those more writers make.
TEST(WindowDescription, TheSummaryLineCountsTheWritersInEachLanguage) {
  const struct {
    std::size_t count;
    const char* chinese;
    const char* english;
  } cases[] = {{1, "一", "One"},     {9, "九", "Nine"},         {10, "十", "Ten"},
               {13, "十三", "Thirteen"}, {20, "二十", "Twenty"}, {21, "二十一", "Twenty-one"},
               {99, "九十九", "Ninety-nine"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ChineseCountText(c.count), c.chinese) << c.count;
    EXPECT_EQ(EnglishCountText(c.count), c.english) << c.count;
  }
  const std::size_t writers = WriterRows().size();
  EXPECT_EQ(ConvertLineText(), ChineseCountText(writers) + "种格式, 一键批量转换");
  SetLanguage(Language::English);
  EXPECT_EQ(ConvertLineText(), EnglishCountText(writers) + " formats, one click");
  EXPECT_EQ(ControlCaption(ControlOf(ControlId::SummaryLine)), ConvertLineText());
  SetLanguage(Language::Chinese);
}

}  // namespace
}  // namespace pixmill
