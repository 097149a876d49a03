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

// Writes pixmill.ico and <button>_<state>.bmp for the close, minimize and
// push buttons into `folder`; false when a file could not be written.
// Needs a QGuiApplication.
bool WriteSkinFiles(const QString& folder);

}  // namespace pixmill
