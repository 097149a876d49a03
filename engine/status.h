// Results of the conversion entry points and the loader.
#pragma once

#include <cstdint>

namespace pixmill {

enum ConvertStatus : std::int32_t {
  Converted = 1,
  // The output's name was taken and the run's rule said to leave that file
  // alone: nothing was written. Not a failure.
  Skipped = 2,
  SourceNotFound = -1,
  SourceUnreadable = -3,
  WriteFailed = -4,
  BadArgument = -7,
};

// "Converted", "SourceNotFound", ... ; "Unknown" for any other value.
const char* StatusName(std::int32_t status);

}  // namespace pixmill
