// Format probing: the chain of readers a source file is offered to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/image.h"
#include "engine/metadata.h"
#include "engine/source_file.h"
#include "engine/status.h"

namespace pixmill {

// Offers the file to each reader of the chain in turn; 1, -1 or -3. No
// exception leaves it: one raised while reading (memory running out, say)
// makes the source unreadable. `options` say what the readers keep beyond
// what they always read.
ConvertStatus LoadImageFile(const char* path, Image& image, const ReadOptions& options = {});
// The same for a source already opened; the path is never opened again.
ConvertStatus LoadImageFile(const SourceFile& source, Image& image, const ReadOptions& options = {});

// Names of the readers in chain order (for diagnostics and tests).
std::size_t ReaderChainLength();
const char* ReaderChainName(std::size_t position);

// The formats the chain reads, in chain order, as users know them ("JPEG",
// "Photo CD", "HEIC", ...): for --help and the documents.
std::vector<std::string> ReadableFormats();

}  // namespace pixmill
