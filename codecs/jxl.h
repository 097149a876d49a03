// JPEG XL pictures through libjxl, as a bare codestream or in its container;
// the first frame of an animation.
#pragma once

#include <memory>
#include <string>

#include "engine/image.h"
#include "engine/source_file.h"

namespace pixmill {

class JxlCodec {
 public:
  JxlCodec();
  ~JxlCodec();
  JxlCodec(const JxlCodec&) = delete;
  JxlCodec& operator=(const JxlCodec&) = delete;

  // Accepts a file that starts with either JPEG XL signature.
  int OpenRead(const SourceFile& source, Image* image);
  int ReadImage();
  int Close();

 private:
  struct State;  // the copy of the file
  std::unique_ptr<State> state_;
};

}  // namespace pixmill
