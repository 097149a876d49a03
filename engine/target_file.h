// The output of a conversion is written under a hidden temporary name in the
// target's folder and renamed over the target only once it is complete, so
// no failed conversion leaves a truncated file under the target's name and a
// target that existed before stays untouched.
#pragma once

#include <string>

namespace pixmill {

class TargetFile {
 public:
  explicit TargetFile(std::string target);
  ~TargetFile();  // removes the work file unless it was committed
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // Creates the work file exclusively beside the target. False when no such
  // file could be made (for example a missing or read-only folder).
  bool Reserve();
  const std::string& WorkPath() const { return work_; }
  // Moves the finished work file over the target.
  bool Commit();

 private:
  std::string target_;
  std::string work_;
  bool committed_ = false;
};

}  // namespace pixmill
