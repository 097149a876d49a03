// The folder browser of file selection, as a Qt dialog.
#include "app/qt/folder_dialog.h"

#include <QFile>
#include <QFileDialog>

#include "app/file_selection.h"

namespace pixmill {

std::string BrowseForFolder(const std::string& title, const std::string& initialFolder) {
  BrowseFolderText = initialFolder;
  const QString chosen = QFileDialog::getExistingDirectory(
      nullptr, QString::fromUtf8(title), QFile::decodeName(QByteArray::fromStdString(BrowseFolderText)));
  return QFile::encodeName(chosen).toStdString();
}

}  // namespace pixmill
