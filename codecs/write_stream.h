// The stream a writer creates its file through. Rows of a few KB each are
// gathered in a large buffer of its own, so they reach the file in few large
// writes (each write to the system costs far more than the copy), and the
// end of the write is checked: the last bytes reach the file only at
// fflush/fclose, so a failure there is a failed write as well.
#pragma once

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "engine/file_util.h"

namespace pixmill {

class WriteStream {
 public:
  static constexpr std::size_t kBufferBytes = 1 << 20;

  // Creates (or truncates) the file for binary writing. False on failure.
  bool Create(const std::string& path) {
    Reset();
    file_ = OpenStream(path, "wb");
    if (!file_) return false;
    // Without the large buffer the stream still works, with its default one.
    buffer_.reset(new (std::nothrow) char[kBufferBytes]);
    if (buffer_ && std::setvbuf(file_.get(), buffer_.get(), _IOFBF, kBufferBytes) != 0)
      buffer_.reset();
    return true;
  }

  std::FILE* get() const { return file_.get(); }
  explicit operator bool() const { return static_cast<bool>(file_); }

  // Flushes and closes; true when both succeeded. Closed in every case.
  bool Finish() {
    std::FILE* f = file_.release();
    bool ok = false;
    if (f) {
      const bool flushed = std::fflush(f) == 0;
      ok = std::fclose(f) == 0 && flushed;
    }
    buffer_.reset();
    return ok;
  }

  // Closes without asking how it went.
  void Reset() {
    file_.reset();
    buffer_.reset();
  }

 private:
  std::unique_ptr<char[]> buffer_;  // declared first: outlives the stream
  Stream file_;
};

}  // namespace pixmill
