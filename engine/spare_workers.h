// Cores a batch leaves idle, lent to the conversions still running.
//
// The batch scheduler runs one picture per worker and never more workers
// than pictures, so near the end of a batch (or for a single big picture)
// some of its cores have nothing to do. It counts them here; a writer whose
// work splits into independent pieces borrows them for helper threads and
// gives each back when its helper ends. The count may go below zero when the
// scheduler takes a core back for a new picture while helpers still hold
// it: helpers then repay the debt at their next piece of work, so the
// machine is oversubscribed for one piece at most. Outside a batch the count
// is zero and every conversion runs on its caller's thread alone.
#pragma once

namespace pixmill {

// The scheduler: `delta` more (or, negative, fewer) idle cores.
void LendSpareWorkers(int delta);

// A writer: up to `wanted` cores, as many as are idle now (0 when none).
unsigned BorrowSpareWorkers(unsigned wanted);
// Gives back `count` cores borrowed before.
void ReturnSpareWorkers(unsigned count);
// A helper between two pieces of work: true when its core is owed back to
// the scheduler, in which case it has been given back and the helper stops.
bool RepaySpareWorker();

// The count now (for tests and diagnostics).
int SpareWorkers();

}  // namespace pixmill
