// Format probing and the frame shared by the conversion entry points.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/image.h"
#include "engine/status.h"

namespace pixmill {

// Offers the file to each reader of the chain in turn; 1, -1 or -3.
ConvertStatus LoadImageFile(const char* path, Image& image);

// Names of the readers in chain order (for diagnostics and tests).
std::size_t ReaderChainLength();
const char* ReaderChainName(std::size_t position);

// Runs a writer on the prepared image. `path` is where the writer must
// create its file. True when the writer opened and wrote the whole file.
using WriteStep = std::function<bool(const std::string& path, Image& image)>;

// The frame after the option checks: both paths present, load, the entry
// point's own depth step (depthStep 24: convert to 24 bits when the loaded
// depth differs; 0: none), then the writer into a work file that replaces
// the target only on success.
ConvertStatus RunConversion(const char* source, const char* target, std::uint32_t depthStep,
                            const WriteStep& write);

ConvertStatus ConvertToBmp(const char* source, const char* target);

}  // namespace pixmill
