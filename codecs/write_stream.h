// Ending a write through a buffered stream. The last bytes reach the file
// only at fflush/fclose, so a failure there is a failed write as well.
#pragma once

#include <cstdio>

#include "engine/file_util.h"

namespace pixmill {

// Flushes and closes the stream; true when both succeeded. The stream is
// closed in every case.
inline bool FinishStream(Stream& file) {
  std::FILE* f = file.release();
  if (!f) return false;
  const bool flushed = std::fflush(f) == 0;
  const bool closed = std::fclose(f) == 0;
  return flushed && closed;
}

}  // namespace pixmill
