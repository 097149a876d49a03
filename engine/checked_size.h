// Size arithmetic that refuses to wrap. Every buffer sized from file data
// goes through one of these before anything is allocated.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace pixmill {

// a × b × c in 32 bits, or nothing when the product does not fit.
inline std::optional<std::uint32_t> CheckedProduct32(std::uint64_t a, std::uint64_t b,
                                                     std::uint64_t c = 1) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (a > kMax || b > kMax || c > kMax) return std::nullopt;
  const std::uint64_t ab = a * b;  // both below 2^32: no 64-bit overflow
  if (ab > kMax) return std::nullopt;
  const std::uint64_t abc = ab * c;
  if (abc > kMax) return std::nullopt;
  return static_cast<std::uint32_t>(abc);
}

}  // namespace pixmill
