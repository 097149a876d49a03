/*
 * Turns drawn images into the bytes of Windows bitmap and icon files and writes them into one
 * folder, with the resource lines that name the button images. WriteSkinFiles drives the work,
 * scale by scale and button by button, sending the state images through BitmapFile and the icon
 * pictures through IconFile. Both builders take their pixel bytes from BottomUpBgra and their
 * header from PutBitmapInfo. A failed write ends the run at once with false, and the files already
 * written stay.
 */
#include "app/qt/skin_files.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cstdint>
#include <utility>

#include "app/qt/skin.h"

namespace pixmill {

namespace {

// Must equal what PutBitmapInfo appends: nine 32-bit and two 16-bit numbers, 9 * 4 + 2 * 2 = 40.
constexpr int kBitmapInfoSize = 40;
// "BM" and the three 32-bit numbers BitmapFile puts after it: 2 + 3 * 4 = 14.
constexpr int kFileHeaderSize = 14;
constexpr int kPixelsPerMetre = 2835;  // 72 dpi

void Put16(QByteArray& out, std::uint16_t value) {
  const std::uint16_t le = qToLittleEndian(value);
  out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

void Put32(QByteArray& out, std::uint32_t value) {
  const std::uint32_t le = qToLittleEndian(value);
  out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

// Rows bottom-up, each pixel B, G, R, A, from an image in `format`.
QByteArray BottomUpBgra(const QImage& image, QImage::Format format) {
  // The conversion makes each pixel one 32-bit word, which the cast to QRgb below relies on; both
  // callers pass such a format.
  const QImage pixels = image.convertToFormat(format);
  QByteArray out;
  out.reserve(pixels.width() * pixels.height() * 4);
  for (int y = pixels.height() - 1; y >= 0; --y) {
    const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
    for (int x = 0; x < pixels.width(); ++x) {
      // Taking the channels out one by one gives the same byte order on any host.
      out.append(static_cast<char>(qBlue(row[x])));
      out.append(static_cast<char>(qGreen(row[x])));
      out.append(static_cast<char>(qRed(row[x])));
      out.append(static_cast<char>(qAlpha(row[x])));
    }
  }
  return out;
}

void PutBitmapInfo(QByteArray& out, int width, int height, std::uint32_t dataSize, int pixelsPerMetre) {
  Put32(out, kBitmapInfoSize);
  Put32(out, static_cast<std::uint32_t>(width));
  // A positive height declares the rows bottom-up, the order BottomUpBgra writes them in.
  Put32(out, static_cast<std::uint32_t>(height));
  Put16(out, 1);   // planes
  Put16(out, 32);  // bits per pixel
  Put32(out, 0);   // no compression
  Put32(out, dataSize);
  Put32(out, static_cast<std::uint32_t>(pixelsPerMetre));
  Put32(out, static_cast<std::uint32_t>(pixelsPerMetre));
  Put32(out, 0);
  Put32(out, 0);
}

bool WriteFile(const QString& path, const QByteArray& data) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

bool WriteStateImages(const QString& folder, const QString& name, const StateImages& images) {
  const std::pair<const char*, const QPixmap*> states[] = {
      {"normal", &images.normal}, {"hover", &images.hover}, {"pressed", &images.pressed}};
  for (const auto& [state, image] : states) {
    // All three arguments go in at once, so a "%1" within the folder's name is not filled in
    // again.
    const QString file = QStringLiteral("%1/%2_%3.bmp").arg(folder, name, QLatin1String(state));
    if (!WriteFile(file, BitmapFile(image->toImage()))) return false;
  }
  return true;
}

}  // namespace

QByteArray BitmapFile(const QImage& image) {
  const QByteArray pixels = BottomUpBgra(image, QImage::Format_ARGB32_Premultiplied);
  QByteArray out;
  out.append("BM", 2);
  // The length of the whole file: a 16 x 16 image makes 14 + 40 + 1024 = 1078 bytes.
  Put32(out, static_cast<std::uint32_t>(kFileHeaderSize + kBitmapInfoSize + pixels.size()));
  Put32(out, 0);  // reserved
  Put32(out, kFileHeaderSize + kBitmapInfoSize);
  PutBitmapInfo(out, image.width(), image.height(), static_cast<std::uint32_t>(pixels.size()), kPixelsPerMetre);
  return out + pixels;
}

QByteArray IconFile(const std::vector<QImage>& images) {
  // The bitmaps are built first, since the directory ahead of them records the size and place of
  // each.
  std::vector<QByteArray> entries;
  for (const QImage& image : images) {
    const QByteArray pixels = BottomUpBgra(image, QImage::Format_ARGB32);
    // The AND mask, all clear: the alpha channel decides. Rows padded to 32 bits.
    const QByteArray mask((image.width() + 31) / 32 * 4 * image.height(), '\0');
    QByteArray entry;
    // An icon's bitmap counts the mask's rows in its height.
    PutBitmapInfo(entry, image.width(), image.height() * 2, static_cast<std::uint32_t>(pixels.size() + mask.size()), 0);
    // The mask comes after the pixels. At 48 x 48 its rows take (48 + 31) / 32 * 4 = 8 bytes, 384
    // in all.
    entries.push_back(entry + pixels + mask);
  }
  QByteArray out;
  Put16(out, 0);  // reserved
  Put16(out, 1);  // an icon
  Put16(out, static_cast<std::uint16_t>(entries.size()));
  // The bitmaps start after the 6-byte header and 16 bytes per entry. With four images the first
  // is at 70; if it is 16 x 16 it takes 40 + 1024 + 64 = 1128 bytes, so the second is at 1198.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out.append(static_cast<char>(images[i].width() % 256));  // 0 stands for 256
    out.append(static_cast<char>(images[i].height() % 256));
    out.append('\0');  // no palette
    out.append('\0');
    Put16(out, 1);   // planes
    Put16(out, 32);  // bits per pixel
    Put32(out, static_cast<std::uint32_t>(entries[i].size()));
    Put32(out, offset);
    offset += static_cast<std::uint32_t>(entries[i].size());
  }
  for (const QByteArray& entry : entries) out += entry;
  return out;
}

bool WriteSkinFiles(const QString& folder) {
  if (!QDir().mkpath(folder)) return false;
  // Every caption-band button of the table, its images numbered by its id;
  // each image again at the larger scales, PIXMILL_IDB_SCALE_STEP further
  // per scale (the push images at 100 % are pixmill.rc's own).
  QByteArray titles = "// Made by make_skin: the images of the caption band's buttons, and every\n"
                      "// image at 125, 150 and 200 %.\n";
  const std::pair<int, const char*> states[] = {{0, "normal"}, {1, "hover"}, {2, "pressed"}};
  // The index k goes into the resource ids too, so reordering kSkinScalePercents changes them.
  for (std::size_t k = 0; k < std::size(kSkinScalePercents); ++k) {
    const int percent = kSkinScalePercents[k];
    const qreal scale = percent / 100.0;
    const QString suffix = percent == 100 ? QString() : QStringLiteral("_%1").arg(percent);
    const QString push = QStringLiteral("push") + suffix;
    if (!WriteStateImages(folder, push, PushButtonImages(scale))) return false;
    if (k != 0)
      for (const auto& [offset, state] : states)
        titles += QStringLiteral("PIXMILL_IDB_PUSH+PIXMILL_IDB_SCALE_STEP*%1+%2 BITMAP \"%3_%4.bmp\"\n")
                      .arg(k).arg(offset).arg(push, QLatin1String(state)).toUtf8();
    for (const ControlRow& row : WindowControls()) {
      if (row.kind != ControlKind::TitleButton) continue;
      const int id = static_cast<int>(row.id);
      const QString name = QStringLiteral("title%1").arg(id) + suffix;
      if (!WriteStateImages(folder, name, TitleButtonImages(row.id, scale))) return false;
      // A button has three ids in a row, one per state: button 2 pressed at 150 % (k = 2) adds 2
      // steps + 3 * 2 + 2. Ids of two scales stay apart only while the step is larger than 3 * id
      // + 2 for the highest button id.
      for (const auto& [offset, state] : states)
        titles += QStringLiteral("PIXMILL_IDB_TITLE+PIXMILL_IDB_SCALE_STEP*%1+3*%2+%3 BITMAP \"%4_%5.bmp\"\n")
                      .arg(k).arg(id).arg(offset).arg(name, QLatin1String(state)).toUtf8();
    }
  }
  if (!WriteFile(folder + QStringLiteral("/title_buttons.rc"), titles)) return false;
  std::vector<QImage> icons;
  for (const int size : {16, 32, 48, 64}) icons.push_back(IconPicture(size));
  return WriteFile(folder + QStringLiteral("/pixmill.ico"), IconFile(icons));
}

}  // namespace pixmill
