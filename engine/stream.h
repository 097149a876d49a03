// The buffered C stream the codecs read and write through.
#pragma once

#include <cstdio>
#include <memory>

namespace pixmill {

// Owns a C stream and the buffer it was given, or a share of a stream that
// others read too (a reader's view of its source), closed with the last.
struct StreamCloser {
  std::unique_ptr<char[]> buffer;  // freed only after the stream is closed
  mutable std::shared_ptr<std::FILE> shared;
  void operator()(std::FILE* f) const {
    if (shared)
      shared.reset();
    else if (f)
      std::fclose(f);
  }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

}  // namespace pixmill
