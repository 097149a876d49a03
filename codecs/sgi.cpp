// Placeholder until the SGI writer lands.
#include "codecs/sgi.h"

namespace pixmill {

int SgiWriter::OpenWrite(const std::string&, Image*, std::uint32_t, std::int32_t) { return 0; }
int SgiWriter::WriteImage() { return 0; }
int SgiWriter::Close() { return 1; }
ConvertStatus ConvertToSgi(const char*, const char*) { return WriteFailed; }

}  // namespace pixmill
