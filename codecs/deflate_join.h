// Joining independently compressed deflate streams into one.
//
// libdeflate compresses whole buffers only, and ends every buffer with a
// block marked final, padded to a byte. To let a picture be compressed in
// pieces (one after the other with bounded memory, or side by side on
// several cores) each piece but the last is made to continue: its final
// block's mark is cleared and an empty stored block follows it, which brings
// the bit stream back to a byte boundary (the same bytes zlib writes for a
// full flush). The next piece's first block then starts on that boundary.
// Each piece starts with an empty window, so the joined stream is valid.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixmill {

// The most bytes MakeDeflateContinue appends.
constexpr std::size_t kDeflateContinueBytes = 5;

// Turns the raw deflate stream data[0, size) into one that ends, not final,
// on a byte boundary; `size` grows by at most kDeflateContinueBytes, which
// `capacity` must leave room for. False when the data is not one whole
// well-formed deflate stream (nothing is changed then).
bool MakeDeflateContinue(std::uint8_t* data, std::size_t& size, std::size_t capacity);

}  // namespace pixmill
