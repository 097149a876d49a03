// An AV1 decoder for libheif that keeps dav1d to the calling thread.
// libheif 1.15's own dav1d plugin leaves dav1d at its default of one
// thread per core for every picture, which a batch of one worker per core
// multiplies; the library offers no setting for it.
#pragma once

struct heif_context;

namespace pixmill {

// Makes `context` decode AV1 through dav1d on the calling thread: it wins
// over the built-in plugins for that context only.
void UseSingleThreadAv1(heif_context* context);

}  // namespace pixmill
