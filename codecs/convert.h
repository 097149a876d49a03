// The conversion entry points, what the window, the CLI and the tests
// call, and the frame they share.
#pragma once

#include <cstdint>
#include <string>

#include "codecs/conversion_request.h"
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
// request's source-read hook, which may block), the metadata steps of the
// request's policy, its resize rule, the writer's own depth step
// (depthStep 24: convert to 24 bits when the loaded depth differs; 0:
// none), then the writer into a work file that replaces the target (as the
// request's existing-output rule says) only on success. No exception
// leaves it: one raised after the load is a failed write, and the work
// file goes as on any failure. Right before the writer, the picture's EXIF
// and XMP are made to say the size written. A writer that embeds no
// profile nor metadata (OutputHolds::PixelsOnly) gets sRGB pixels and no
// metadata. Starts a fresh report on this thread.
ConvertStatus RunConversion(const ConversionRequest& request, std::uint32_t depthStep,
                            OutputHolds holds, const WriteStep& write);

// The same for a request of the two paths and every choice at its default.
ConvertStatus RunConversion(const char* source, const char* target, std::uint32_t depthStep,
                            const WriteStep& write);
ConvertStatus RunConversion(const char* source, const char* target, std::uint32_t depthStep,
                            OutputHolds holds, const WriteStep& write);

// A fixed entry point: `convert` on a request of the two paths and the
// writer's options, every other choice at its default.
ConvertStatus RunEntryPoint(const char* source, const char* target, const WriterOptions& writer,
                            ConvertStatus (*convert)(const ConversionRequest& request));

}  // namespace pixmill
