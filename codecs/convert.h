// The conversion entry points, what the window, the CLI and the tests
// call, and the frame they share.
#pragma once

#include <cstdint>
#include <string>

#include "codecs/metadata_step.h"
#include "engine/image.h"

#include "codecs/bmp.h"
#include "codecs/jpeg.h"
#include "codecs/pcx.h"
#include "codecs/pic.h"
#include "codecs/png.h"
#include "codecs/pnm.h"
#include "codecs/sgi.h"
#include "codecs/tiff.h"
#include "codecs/avif_write.h"
#include "codecs/jxl_write.h"
#include "codecs/webp_write.h"
#include "engine/status.h"

namespace pixmill {

// Runs a writer on the prepared image. `path` is where the writer must
// create its file. True when the writer opened and wrote the whole file.
// A reference to the entry point's own callable, which outlives the call:
// unlike std::function it never allocates, so building one cannot throw
// before the frame's guard is in place.
class WriteStep {
 public:
  template <class Step>
  WriteStep(const Step& step)  // implicit: entry points pass their lambda
      : step_(&step), call_([](const void* s, const std::string& path, Image& image) -> bool {
          return (*static_cast<const Step*>(s))(path, image);
        }) {}
  bool operator()(const std::string& path, Image& image) const { return call_(step_, path, image); }

 private:
  const void* step_;
  bool (*call_)(const void* step, const std::string& path, Image& image);
};

// The frame after the option checks: both paths present, load (then the
// thread's SourceRead hook, which may block), the entry
// point's own depth step (depthStep 24: convert to 24 bits when the loaded
// depth differs; 0: none), then the writer into a work file that replaces
// the target only on success. No exception leaves it either: one raised
// after the load is a failed write, and the work file goes as on any
// failure.
// Between load and depth step come the metadata steps of the thread's
// MetadataPolicy; right before the writer, its EXIF and XMP are made to say
// the size written. A writer that embeds no profile nor metadata (the
// four-argument form) gets sRGB pixels and no metadata.
ConvertStatus RunConversion(const char* source, const char* target, std::uint32_t depthStep,
                            const WriteStep& write);
ConvertStatus RunConversion(const char* source, const char* target, std::uint32_t depthStep,
                            OutputHolds holds, const WriteStep& write);

}  // namespace pixmill
