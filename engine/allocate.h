// Heap buffers for the engine and the codecs. Running out of memory is an
// ordinary failure of the operation, never an exception: each of these
// returns an empty pointer then, and the caller fails as it would on a bad
// file.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace pixmill {

// `count` value-initialised elements (zero for numbers).
template <class T>
std::unique_ptr<T[]> AllocateArray(std::size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

// The same without the zero fill, for buffers that are written before they
// are read.
template <class T>
std::unique_ptr<T[]> AllocateUninitialized(std::size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

}  // namespace pixmill
