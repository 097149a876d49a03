// Placeholder until the PIC writer lands.
#include "codecs/pic.h"

namespace pixmill {

int PicWriter::OpenWrite(const std::string&, Image*, std::uint32_t) { return 0; }
int PicWriter::WriteImage() { return 0; }
int PicWriter::Close() { return 1; }
ConvertStatus ConvertToPic(const char*, const char*) { return WriteFailed; }

}  // namespace pixmill
