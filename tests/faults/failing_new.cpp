/*
 * Backs the replaced global operators with malloc and free and puts one counter in front of them.
 * Arm resets it, Fails advances it on each counted allocation, and the allocation that reaches
 * failAt is refused; the later ones succeed again. The counter is process-wide, so allocations on
 * other threads count too.
 */
#include "faults/failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace pixmill::test {
namespace {

std::atomic<bool> armed{false};
std::atomic<bool> countNothrow{false};
std::atomic<std::size_t> seen{0};
std::atomic<std::size_t> failAt{0};  // 0: count only

// One more allocation of the given kind; true when it is the one to fail.
bool Fails(bool nothrowCall) {
  if (!armed.load(std::memory_order_relaxed)) return false;
  if (nothrowCall && !countNothrow.load(std::memory_order_relaxed)) return false;
  return ++seen == failAt.load(std::memory_order_relaxed);
}

void Arm(std::size_t n, FaultKind kind) {
  seen = 0;
  failAt = n;
  countNothrow = kind == FaultKind::Any;
  // Armed last: an allocation before this point must not advance the fresh count.
  armed = true;
}

// malloc(0) may return null, which operator new would report as a failure, so an empty request
// takes one byte.
void* Allocate(std::size_t size) { return std::malloc(size ? size : 1); }

}  // namespace

void FailAllocation(std::size_t n, FaultKind kind) { Arm(n, kind); }
void CountAllocations(FaultKind kind) { Arm(0, kind); }
std::size_t StopCounting() {
  armed = false;
  return seen;
}

}  // namespace pixmill::test

using pixmill::test::Allocate;
using pixmill::test::Fails;

void* operator new(std::size_t size) {
  if (Fails(false)) throw std::bad_alloc();
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
// Forwards to the scalar form, so an array counts as one allocation.
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Fails(true) ? nullptr : Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
