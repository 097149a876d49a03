// The buffered C stream the codecs read and write through.
#pragma once

#include <cstdio>
#include <memory>

namespace pixmill {

// Owns a C stream and the buffer it was given, unless it only borrows a
// stream another object owns (a reader's view of its source).
struct StreamCloser {
  std::unique_ptr<char[]> buffer;  // freed only after the stream is closed
  bool borrowed = false;
  void operator()(std::FILE* f) const {
    if (f && !borrowed) std::fclose(f);
  }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

}  // namespace pixmill
