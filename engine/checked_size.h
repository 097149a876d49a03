// Size arithmetic that refuses to wrap. Every buffer sized from file data
// goes through one of these before anything is allocated.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace pixmill {

// a × b × c in 64 bits, or nothing when the product does not fit.
inline std::optional<std::uint64_t> CheckedProduct64(std::uint64_t a, std::uint64_t b,
                                                     std::uint64_t c = 1) {
  std::uint64_t ab = 0, abc = 0;
  if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc))
    return std::nullopt;
  return abc;
}

// The value as 32 bits, or nothing when it is larger.
inline std::optional<std::uint32_t> FitIn32(std::uint64_t value) {
  if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

inline std::optional<std::uint32_t> FitIn32(std::optional<std::uint64_t> value) {
  return value ? FitIn32(*value) : std::nullopt;
}

// a × b × c in 32 bits, or nothing when the product does not fit.
inline std::optional<std::uint32_t> CheckedProduct32(std::uint64_t a, std::uint64_t b,
                                                     std::uint64_t c = 1) {
  return FitIn32(CheckedProduct64(a, b, c));
}

}  // namespace pixmill
