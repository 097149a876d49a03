// Fails one chosen allocation of the code under test: the program that
// links failing_new.cpp has its global operator new replaced by one that
// counts allocations while armed and makes the Nth fail, by throwing
// std::bad_alloc or, from a nothrow new, by returning null.
#pragma once

#include <cstddef>

namespace pixmill::test {

enum class FaultKind {
  Throwing,  // only allocations that throw on failure are counted and failed
  Any,       // nothrow news too
};

// Counts from now on and fails allocation number `n` (1 = the first).
void FailAllocation(std::size_t n, FaultKind kind);
// Only counts.
void CountAllocations(FaultKind kind);
// Stops counting; the number of allocations seen. A failure was injected
// when it reached the armed number.
std::size_t StopCounting();

}  // namespace pixmill::test
