// A conversion's source, opened once. Every reader of the chain is offered
// this one open file, rewound, and never the path again: what the loader
// checked (a regular file) is what each reader reads, even when the name is
// swapped meanwhile, for a pipe whose open would wait forever say, and a
// file no reader takes is opened once rather than once per reader.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace pixmill {

class SourceFile {
 public:
  // Opens `path`; Kind() says what was found there.
  explicit SourceFile(const std::string& path);
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  platform::SourceKind Kind() const { return kind_; }
  bool IsOpen() const { return file_ != platform::kNoFile; }
  // The path it was opened by, for the libraries that want a name to show.
  const std::string& Path() const { return path_; }
  platform::NativeFile Handle() const { return file_; }
  // The system's error number when Kind() is Failed.
  int Error() const { return error_; }
  // The buffered stream every reader reads through (OpenStream), made at the
  // first call; a reader's share keeps it open after the source is gone.
  // Empty, the cause reported, when it cannot be made (no descriptor left,
  // say: a later call tries again).
  std::shared_ptr<std::FILE> SharedStream() const;

 private:
  std::string path_;
  platform::NativeFile file_ = platform::kNoFile;
  platform::SourceKind kind_ = platform::SourceKind::Missing;
  int error_ = 0;
  mutable std::shared_ptr<std::FILE> stream_;
};

}  // namespace pixmill
