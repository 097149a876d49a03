/*
 * Keeps one signed atomic count of idle cores that lenders, borrowers and helpers change without a
 * lock.
 */
#include "engine/spare_workers.h"

#include <atomic>

namespace pixmill {

namespace {

std::atomic<int> spare{0};

}  // namespace

void LendSpareWorkers(int delta) { spare.fetch_add(delta, std::memory_order_acq_rel); }

unsigned BorrowSpareWorkers(unsigned wanted) {
  int now = spare.load(std::memory_order_acquire);
  for (;;) {
    if (now <= 0 || wanted == 0) return 0;
    const int taken = now < static_cast<int>(wanted) ? now : static_cast<int>(wanted);
    // A failed exchange reloads `now`, so the share is worked out anew: 3 idle and 5 wanted gives
    // 3, leaving 0.
    if (spare.compare_exchange_weak(now, now - taken, std::memory_order_acq_rel))
      return static_cast<unsigned>(taken);
  }
}

void ReturnSpareWorkers(unsigned count) {
  spare.fetch_add(static_cast<int>(count), std::memory_order_acq_rel);
}

bool RepaySpareWorker() {
  int now = spare.load(std::memory_order_acquire);
  // At -2 two helpers can each add 1 and stop; a third sees 0 and goes on.
  while (now < 0)
    if (spare.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel)) return true;
  return false;
}

int SpareWorkers() { return spare.load(std::memory_order_acquire); }

}  // namespace pixmill
