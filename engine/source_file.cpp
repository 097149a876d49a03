#include "engine/source_file.h"

namespace pixmill {

SourceFile::SourceFile(const std::string& path) : path_(path) {
  if (path.empty()) return;
  kind_ = platform::OpenSourceFile(path, file_);
  if (kind_ == platform::SourceKind::Failed) error_ = platform::LastErrorNumber();
}

SourceFile::~SourceFile() { platform::CloseFile(file_); }

}  // namespace pixmill
