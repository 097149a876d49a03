// How a path's bytes are shown. File names are bytes; names written under a
// Chinese (GBK) system stay GBK on disk when copied over, and Qt alone
// would show every such byte as a replacement character.
#pragma once

#include <QString>

#include <string>

namespace pixmill {

// The text shown for path bytes: UTF-8 when they are valid UTF-8, else the
// locale's legacy code page (GB18030 for a GBK locale or a Chinese one,
// Big5, Shift_JIS, EUC-KR for theirs) when it decodes them without error;
// in a GBK locale GBK is tried first. Bytes no rule decodes show as the
// replacement character. The bytes themselves are kept by the caller.
QString DisplayPath(const std::string& bytes);

}  // namespace pixmill
