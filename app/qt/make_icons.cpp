// Build-time tool: writes the program's icon into an icon theme tree,
//   make_icons OUTPUT_DIR NAME SIZE...
// as OUTPUT_DIR/SIZExSIZE/apps/NAME.png, from the drawing the window uses.
#include <QDir>
#include <QGuiApplication>

#include <cstdio>

#include "app/qt/skin.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: make_icons OUTPUT_DIR NAME SIZE...\n");
    return 2;
  }
  // Painting needs a GUI application for its fonts and colour handling, not a screen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString root = QString::fromLocal8Bit(argv[1]);
  const QString name = QString::fromLocal8Bit(argv[2]);
  for (int i = 3; i < argc; ++i) {
    bool ok = false;
    const int size = QString::fromLatin1(argv[i]).toInt(&ok);
    if (!ok || size < 1 || size > 1024) {
      std::fprintf(stderr, "make_icons: bad size '%s'\n", argv[i]);
      return 2;
    }
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
    const QString file = QStringLiteral("%1/%2.png").arg(folder, name);
    if (!QDir().mkpath(folder) || !pixmill::IconPicture(size).save(file, "PNG")) {
      std::fprintf(stderr, "make_icons: cannot write %s\n", file.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
