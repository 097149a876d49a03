// Placeholder until the PCX codec lands: refuses every file.
#include "codecs/pcx.h"

namespace pixmill {

int PcxCodec::OpenRead(const std::string&, Image*) { return 0; }
int PcxCodec::ReadImage() { return 0; }
int PcxCodec::OpenWrite(const std::string&, Image*, std::uint32_t) { return 0; }
int PcxCodec::WriteImage() { return 0; }
int PcxCodec::Close() { return 1; }
ConvertStatus ConvertToPcx(const char*, const char*) { return WriteFailed; }

}  // namespace pixmill
