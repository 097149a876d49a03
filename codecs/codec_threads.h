// How many threads a codec library may start for one picture. A batch that
// already runs one conversion per core sets 1, so the libraries' own pools
// do not multiply its workers; a single conversion leaves them their
// default (about one per core).
#pragma once

namespace pixmill {

// 0: each library's default; 1: decode on the calling thread where the
// library allows it. Process-wide; read at the start of every decode.
void SetCodecThreads(unsigned count);
unsigned CodecThreads();

}  // namespace pixmill
