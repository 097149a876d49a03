#include "engine/source_file.h"

#include "engine/file_util.h"
#include "engine/report.h"

namespace pixmill {

SourceFile::SourceFile(const std::string& path) : path_(path) {
  if (path.empty()) return;
  kind_ = platform::OpenSourceFile(path, file_);
  if (kind_ == platform::SourceKind::Failed) error_ = platform::LastErrorNumber();
}

SourceFile::~SourceFile() { platform::CloseFile(file_); }

std::shared_ptr<std::FILE> SourceFile::SharedStream() const {
  if (stream_ || !IsOpen()) return stream_;
  std::FILE* f = platform::OpenReadStreamOnFile(file_);
  if (!f) {
    ReportLastSystemError();  // e.g. no descriptor left: worth another try
    return nullptr;
  }
  Stream adopted = AdoptStream(f, false);
  // The buffer goes with the stream, after it is closed.
  const std::shared_ptr<char[]> buffer(std::move(adopted.get_deleter().buffer));
  stream_ = std::shared_ptr<std::FILE>(adopted.release(), [buffer](std::FILE* stream) { std::fclose(stream); });
  return stream_;
}

}  // namespace pixmill
