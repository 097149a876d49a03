// An AV1 decoder for libheif that bounds dav1d. libheif 1.15's own dav1d
// plugin lets dav1d allocate any frame up to the library's largest, whatever
// the picture's size, and starts one thread per core for every picture,
// which a batch of one worker per core multiplies; it offers no setting for
// either.
#pragma once

struct heif_context;

namespace pixmill {

// Makes `context` decode AV1 through dav1d held to the frame size the
// stream's sequence headers name, on the calling thread when a batch asks
// for it (CodecThreads): it wins over the built-in plugins for that
// context only.
void UseBoundedAv1(heif_context* context);

}  // namespace pixmill
