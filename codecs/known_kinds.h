// Kinds of file that no reader takes but that a user may well try to
// convert, told by their first bytes, so the failure can say what the file
// is instead of only that it is no image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/source_file.h"

namespace pixmill {

// The kind's English name ("PDF document", "QOI image"), or nullptr when
// the bytes match no known signature. `head` is the start of the file (the
// whole file when shorter than `size`).
const char* KnownKindOf(const std::uint8_t* head, std::size_t size);

// Every name KnownKindOf can give, each once.
std::vector<std::string> KnownKindNames();

// KnownKindOf the file's first bytes; nullptr when it cannot be read, is
// empty (`empty` then says so) or matches nothing.
const char* KnownKindOfFile(const SourceFile& source, bool& empty);

}  // namespace pixmill
