// The window's images as the Win32 resource compiler takes them: the icon
// and every button's three state images, drawn by the same code as the Qt
// window's (skin.h).
#pragma once

#include <QImage>
#include <QString>

#include <vector>

namespace pixmill {

// A 32-bit bottom-up bitmap of premultiplied BGRA, as AlphaBlend draws it.
QByteArray BitmapFile(const QImage& image);

// An icon file holding each image as a 32-bit bitmap of straight BGRA.
QByteArray IconFile(const std::vector<QImage>& images);

// Writes into `folder` pixmill.ico, push_<state>.bmp, and for every
// caption-band button of the window's table title<id>_<state>.bmp with
// title_buttons.rc, the resource lines that name them; false when a file
// could not be written. Needs a QGuiApplication.
bool WriteSkinFiles(const QString& folder);

// The scales the images are drawn at, in per cent; the Win32 window takes
// the one nearest its monitor's.
inline constexpr int kSkinScalePercents[] = {100, 125, 150, 200};

}  // namespace pixmill
