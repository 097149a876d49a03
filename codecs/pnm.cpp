// Placeholder until the PNM writer lands.
#include "codecs/pnm.h"

namespace pixmill {

int PnmWriter::OpenWrite(const std::string&, Image*, int, int) { return 0; }
int PnmWriter::WriteImage() { return 0; }
int PnmWriter::Close() { return 1; }
ConvertStatus ConvertToPbm(const char*, const char*) { return WriteFailed; }
ConvertStatus ConvertToPgm(const char*, const char*, int) { return WriteFailed; }
ConvertStatus ConvertToPpm(const char*, const char*, int) { return WriteFailed; }

}  // namespace pixmill
