// Build-time tool: draws the Win32 window's icon and button images with the
// Qt window's own drawing code,
//   make_skin OUTPUT_DIR
// as OUTPUT_DIR/pixmill.ico, the buttons' bitmaps and title_buttons.rc for
// the resource compiler (see skin_files.h).
#include <QGuiApplication>

#include <cstdio>

#include "app/qt/skin_files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_skin OUTPUT_DIR\n");
    return 2;
  }
  // Painting needs a GUI application for its fonts and colour handling, not a screen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (!pixmill::WriteSkinFiles(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "make_skin: cannot write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
