// The output of a conversion is written under a hidden temporary name in the
// target's folder and renamed over the target only once it is complete, so
// no failed conversion leaves a truncated file under the target's name and a
// target that existed before stays untouched.
#pragma once

#include <string>

#include "engine/file_util.h"
#include "platform/platform.h"

namespace pixmill {

// Work files are named prefix + process id + "-" + counter + suffix.
inline constexpr const char* kWorkFilePrefix = ".pixmill-";
inline constexpr const char* kWorkFileSuffix = ".part";

class TargetFile {
 public:
  explicit TargetFile(std::string target);
  ~TargetFile();  // removes the work file unless it was committed
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // Creates the work file exclusively beside the target and keeps it open
  // (and locked) until the end. False when no such file could be made (for
  // example a missing or read-only folder).
  bool Reserve();
  const std::string& WorkPath() const { return work_; }
  // Moves the finished work file over the target. False when the name no
  // longer holds the file we created.
  bool Commit();

 private:
  std::string target_;
  std::string work_;
  platform::NativeFile file_ = platform::kNoFile;
  bool committed_ = false;
};

// The stream every writer writes its output through. For the work file of
// a running conversion it is a stream over the descriptor that created the
// file, so whatever is put at that name meanwhile (a link to someone else's
// file) is never written through. Any other path (a writer used on its own)
// is created or emptied without following a link.
Stream OpenOutputStream(const std::string& path);

}  // namespace pixmill
