// Heap buffers for the engine and the codecs. Running out of memory is an
// ordinary failure of the operation, never an exception: each of these
// returns an empty pointer then, and the caller fails as it would on a bad
// file.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <new>

namespace pixmill {

// Whether an array of `count` elements can have a size at all (no object is
// larger than the largest pointer difference, and new[] may add a few bytes
// of its own). Past it even a nothrow new throws std::bad_array_new_length
// instead of returning null.
template <class T>
bool ArraySizeFits(std::size_t count) {
  constexpr std::size_t kLargestArray =
      static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) -
      alignof(std::max_align_t);
  return count <= kLargestArray / sizeof(T);
}

// `count` value-initialised elements (zero for numbers).
template <class T>
std::unique_ptr<T[]> AllocateArray(std::size_t count) {
  if (!ArraySizeFits<T>(count)) return nullptr;
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

// The same without the zero fill, for buffers that are written before they
// are read.
template <class T>
std::unique_ptr<T[]> AllocateUninitialized(std::size_t count) {
  if (!ArraySizeFits<T>(count)) return nullptr;
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

}  // namespace pixmill
