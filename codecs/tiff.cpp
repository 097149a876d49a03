// Placeholder until the libtiff codec lands: refuses every file.
#include "codecs/tiff.h"

namespace pixmill {

struct TiffCodec::State {};
TiffCodec::TiffCodec() : state_(nullptr) {}
TiffCodec::~TiffCodec() { Close(); }
int TiffCodec::OpenRead(const std::string&, Image*) { return 0; }
int TiffCodec::ReadImage() { return 0; }
int TiffCodec::OpenWrite(const std::string&, Image*, std::uint32_t) { return 0; }
int TiffCodec::WriteImage() { return 0; }
int TiffCodec::Close() { return 1; }
ConvertStatus ConvertToTiff(const char*, const char*, int) { return WriteFailed; }

}  // namespace pixmill
