/*
 * Turns a status number into its enumerator's name; it takes a plain integer, so a value outside
 * the enum gives "Unknown".
 */
#include "engine/status.h"

namespace pixmill {

const char* StatusName(std::int32_t status) {
  switch (status) {
    case Converted: return "Converted";
    case Skipped: return "Skipped";
    case SourceNotFound: return "SourceNotFound";
    case SourceUnreadable: return "SourceUnreadable";
    case WriteFailed: return "WriteFailed";
    case BadArgument: return "BadArgument";
    default: return "Unknown";
  }
}

}  // namespace pixmill
