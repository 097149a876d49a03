// What each system's platform file tells the path-text rules about its
// texts; the override and the GBK rules on top of them are shared.
#pragma once

#include "platform/path_text.h"

namespace pixmill::platform {

// The code page the system reports for the process's texts.
CodePage DetectedCodePage();

// The system's own lead-byte test for its detected code page.
bool IsSystemLeadByte(unsigned char byte);

// The lead bytes of GBK (and of GB18030's two-byte characters).
constexpr bool IsGbkLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

}  // namespace pixmill::platform
