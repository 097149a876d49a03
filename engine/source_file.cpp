#include "engine/source_file.h"

#include "engine/file_util.h"
#include "engine/report.h"

namespace pixmill {

SourceFile::SourceFile(const std::string& path) : path_(path) {
  if (path.empty()) return;
  kind_ = platform::OpenSourceFile(path, file_);
  if (kind_ == platform::SourceKind::Failed) error_ = platform::LastErrorNumber();
}

SourceFile::~SourceFile() {
  stream_.reset();
  platform::CloseFile(file_);
}

std::FILE* SourceFile::SharedStream() const {
  if (stream_ || !IsOpen()) return stream_.get();
  std::FILE* f = platform::OpenReadStreamOnFile(file_);
  if (!f) {
    ReportLastSystemError();  // e.g. no descriptor left: worth another try
    return nullptr;
  }
  Stream adopted = AdoptStream(f, false);
  streamBuffer_ = std::move(adopted.get_deleter().buffer);
  stream_.reset(adopted.release());
  return stream_.get();
}

}  // namespace pixmill
