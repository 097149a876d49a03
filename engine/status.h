// Results of the conversion entry points and the loader.
#pragma once

#include <cstdint>

namespace pixmill {

enum ConvertStatus : std::int32_t {
  Converted = 1,
  SourceNotFound = -1,
  SourceUnreadable = -3,
  WriteFailed = -4,
  BadArgument = -7,
};

// "Converted", "SourceNotFound", ... ; "Unknown" for any other value.
const char* StatusName(std::int32_t status);

}  // namespace pixmill
