// The Win32 window's image files, as the resource compiler and AlphaBlend
// read them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <cstdint>

#include "app/qt/skin.h"
#include "app/qt/skin_files.h"
#include "app/window_description.h"

namespace pixmill {
namespace {

// Puts four little-endian bytes together. Each goes through uint8_t first, since char may be
// signed and a byte such as 0x80 would otherwise fill the higher bits with ones. The top byte is
// widened before its shift, because a shift by 24 could run into the sign bit of an int.
std::uint32_t U32(const QByteArray& data, int at) {
  return static_cast<std::uint8_t>(data[at]) | static_cast<std::uint8_t>(data[at + 1]) << 8 |
         static_cast<std::uint8_t>(data[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[at + 3])) << 24;
}

std::uint16_t U16(const QByteArray& data, int at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(data[at]) | static_cast<std::uint8_t>(data[at + 1]) << 8);
}

// Takes ints so that values above 127 can be written as they are; the cast keeps the low eight
// bits of each.
QByteArray Bytes(std::initializer_list<int> values) {
  QByteArray out;
  for (const int v : values) out.append(static_cast<char>(v));
  return out;
}

// A red pixel over a half-transparent white one: rows bottom-up, BGRA.
QImage TwoRows() {
  QImage image(1, 2, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgba(255, 0, 0, 255));
  image.setPixel(0, 1, qRgba(255, 255, 255, 128));
  return image;
}

TEST(SkinFiles, BitmapIsBottomUpPremultipliedBgra) {
  const QByteArray file = BitmapFile(TwoRows());
  // Two headers of 14 and 40 bytes, then two pixels of 4 bytes: 62 in all. An ASSERT, because the
  // reads below index into the array.
  ASSERT_EQ(file.size(), 14 + 40 + 8);
  EXPECT_EQ(file.left(2), QByteArray("BM"));
  EXPECT_EQ(U32(file, 2), 62u);   // file size
  EXPECT_EQ(U32(file, 10), 54u);  // pixels' offset
  EXPECT_EQ(U32(file, 14), 40u);
  EXPECT_EQ(static_cast<std::int32_t>(U32(file, 18)), 1);
  EXPECT_EQ(static_cast<std::int32_t>(U32(file, 22)), 2) << "a positive height: bottom-up rows";
  EXPECT_EQ(U16(file, 28), 32);
  EXPECT_EQ(U32(file, 30), 0u);  // uncompressed
  // The white pixel is the bottom row and so comes first; premultiplied, 255 * 128 / 255 gives 128
  // in its colour channels. Opaque red follows as B, G, R, A.
  EXPECT_EQ(file.mid(54), Bytes({128, 128, 128, 128, 0, 0, 255, 255}));
}

TEST(SkinFiles, IconHoldsEachImageWithItsMask) {
  const QByteArray file = IconFile({TwoRows(), QImage(33, 33, QImage::Format_ARGB32)});
  EXPECT_EQ(U16(file, 2), 1);  // an icon
  ASSERT_EQ(U16(file, 4), 2);
  // One pixel per row takes one mask bit, padded to 4 bytes, so this image needs 40 + 8 + 8 = 56
  // bytes. At 33 pixels a mask row needs 5 bytes and is padded to 8, which a width of 32 or less
  // would not show.
  const std::uint32_t firstSize = 40 + 8 + 4 * 2;  // pixels, then a mask row of 4 bytes per line
  const std::uint32_t secondSize = 40 + 33 * 33 * 4 + 8 * 33;
  EXPECT_EQ(Bytes({file[6], file[7]}), Bytes({1, 2}));
  EXPECT_EQ(U32(file, 6 + 8), firstSize);
  // The images start after the 6-byte header and two 16-byte entries, at 38; the second follows
  // the first at 38 + 56 = 94.
  EXPECT_EQ(U32(file, 6 + 12), 6u + 2 * 16);
  EXPECT_EQ(U32(file, 22 + 8), secondSize);
  EXPECT_EQ(U32(file, 22 + 12), 6u + 2 * 16 + firstSize);
  ASSERT_EQ(static_cast<std::uint32_t>(file.size()), 6u + 2 * 16 + firstSize + secondSize);
  const int first = 6 + 2 * 16;
  EXPECT_EQ(static_cast<std::int32_t>(U32(file, first + 8)), 4) << "the height counts the mask's rows";
  EXPECT_EQ(file.mid(first + 40, 8), Bytes({255, 255, 255, 128, 0, 0, 255, 255})) << "straight alpha";
}

TEST(SkinFiles, WritesEveryFileTheResourcesName) {
  QTemporaryDir dir;
  ASSERT_TRUE(WriteSkinFiles(dir.path()));
  const auto title = [](ControlId id) { return QStringLiteral("title%1").arg(static_cast<int>(id)); };
  const QString close = title(ControlId::CloseButton);
  QStringList expected{QStringLiteral("pixmill.ico"), QStringLiteral("title_buttons.rc")};
  for (const QString& scale : {QString(), QStringLiteral("_125"), QStringLiteral("_150"), QStringLiteral("_200")})
    for (const QString& button : {close, title(ControlId::MinimizeButton), title(ControlId::OptionsButton),
                                  QStringLiteral("push")})
      for (const char* state : {"hover", "normal", "pressed"})
        expected << QStringLiteral("%1%2_%3.bmp").arg(button, scale, QLatin1String(state));
  // Sorted because entryList returns the names in order, while the loops above go by scale first.
  expected.sort();
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), expected);
  // Each scale drawn at its own size, not one image stretched.
  const LayoutPlace place = ControlOf(ControlId::CloseButton).place;
  EXPECT_EQ(QImage(dir.filePath(close + QStringLiteral("_normal.bmp"))).size(), QSize(place.width, place.height));
  EXPECT_EQ(QImage(dir.filePath(close + QStringLiteral("_150_normal.bmp"))).size(),
            QSize(qRound(place.width * 1.5), qRound(place.height * 1.5)));
  EXPECT_EQ(QImage(dir.filePath(QStringLiteral("push_200_pressed.bmp"))).size(), kPushButtonImageSize * 2);

  // Each title image under its number: the base, three per id, the state.
  QFile lines(dir.filePath(QStringLiteral("title_buttons.rc")));
  ASSERT_TRUE(lines.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(lines.readAll());
  EXPECT_TRUE(text.contains(QStringLiteral("PIXMILL_IDB_TITLE+PIXMILL_IDB_SCALE_STEP*0+3*%1+2 BITMAP \"%2_pressed.bmp\"\n")
                                .arg(static_cast<int>(ControlId::CloseButton)).arg(close)))
      << text.toStdString();
  // The scale's place in the list above is the step's factor, 3 for _200, and the state adds 0 for
  // normal, 1 for hover or 2 for pressed.
  EXPECT_TRUE(text.contains(QStringLiteral("PIXMILL_IDB_TITLE+PIXMILL_IDB_SCALE_STEP*3+3*%1+0 BITMAP \"%2_200_normal.bmp\"\n")
                                .arg(static_cast<int>(ControlId::CloseButton)).arg(close)))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("PIXMILL_IDB_PUSH+PIXMILL_IDB_SCALE_STEP*1+1 BITMAP \"push_125_hover.bmp\"\n")))
      << text.toStdString();
  // 36 + 9 = 45 lines, against 48 bitmaps in the folder.
  EXPECT_EQ(text.count(QStringLiteral(" BITMAP ")), 4 * 9 + 3 * 3)
      << "three title buttons at four scales and the push images at three, three states each";
}

}  // namespace
}  // namespace pixmill
