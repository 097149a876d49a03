/*
 * The thread limit is one process-wide atomic; relaxed order suffices because no other data is
 * published through it.
 */
#include "codecs/codec_threads.h"

#include <atomic>

namespace pixmill {

namespace {
std::atomic<unsigned> codecThreads{0};
}  // namespace

void SetCodecThreads(unsigned count) { codecThreads.store(count, std::memory_order_relaxed); }

unsigned CodecThreads() { return codecThreads.load(std::memory_order_relaxed); }

}  // namespace pixmill
