// Makes writes past a given file size fail, as on a full disk, for as long
// as the guard lives. Applies to regular files of this process only (the
// test's own output to a pipe is unaffected). Windows has no such limit:
// a test that needs one starts with PIXMILL_SKIP_ON_WINDOWS.
#pragma once

#ifdef _WIN32

using rlim_t = unsigned long long;

namespace pixmill::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t) {}
  bool Active() const { return false; }
};

}  // namespace pixmill::test

#else

#include <signal.h>
#include <sys/resource.h>

namespace pixmill::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // Past the limit the kernel sends SIGXFSZ; ignored, the write fails
    // with EFBIG instead.
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    active_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool Active() const { return active_; }

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = SIG_DFL;
  bool active_ = false;
};

}  // namespace pixmill::test

#endif
