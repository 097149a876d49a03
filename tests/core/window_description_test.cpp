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
  for (const OutputFormat& format : OutputFormats()) {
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
  EXPECT_TRUE(ControlOf(FormatRadio(TargetFormat::Jpg)).initial.checked);
  EXPECT_EQ(RadioFormat(ControlId::ConvertButton), std::nullopt);
  EXPECT_EQ(RadioFormat(ControlId::Window), std::nullopt);
}

}  // namespace
}  // namespace pixmill
