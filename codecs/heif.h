// HEIF pictures (HEIC, AVIF) through libheif: the primary image, shown as
// the container says (rotation, mirror and crop applied).
#pragma once

#include <memory>
#include <string>

#include "engine/image.h"
#include "engine/source_file.h"

namespace pixmill {

class HeifCodec {
 public:
  HeifCodec();
  ~HeifCodec();
  HeifCodec(const HeifCodec&) = delete;
  HeifCodec& operator=(const HeifCodec&) = delete;

  // Accepts a file whose `ftyp` box names a HEIF or AVIF brand.
  int OpenRead(const SourceFile& source, Image* image);
  int ReadImage();
  int Close();

 private:
  struct State;  // the copy of the file and libheif's objects
  std::unique_ptr<State> state_;
};

}  // namespace pixmill
