// A codec's scratch buffer in a pixel store of its own (encoded data, a
// decoded raster, a few rows): as large as a picture, so it lives in a
// file-backed block like the picture itself, and that file goes with the
// object on every path.
#pragma once

#include <cstdint>

#include "engine/image.h"

namespace pixmill {

class ScratchStore {
 public:
  ScratchStore() = default;
  ~ScratchStore() { store_.Close(1); }
  ScratchStore(const ScratchStore&) = delete;
  ScratchStore& operator=(const ScratchStore&) = delete;

  // `size` zero-filled bytes; false when no store could be made.
  bool Create(std::uint32_t size) { return store_.Create(size, TempFilePrefix) == 1; }
  std::uint8_t* Data() const { return store_.Data(); }
  std::uint32_t Size() const { return store_.Size(); }

 private:
  PixelStore store_;
};

}  // namespace pixmill
