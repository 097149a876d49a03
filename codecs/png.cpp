// Placeholder until the libpng codec lands: refuses every file.
#include "codecs/png.h"

namespace pixmill {

struct PngCodec::State {};
PngCodec::PngCodec() : state_(nullptr) {}
PngCodec::~PngCodec() { Close(); }
int PngCodec::OpenRead(const std::string&, Image*) { return 0; }
int PngCodec::ReadImage() { return 0; }
int PngCodec::OpenWrite(const std::string&, Image*, std::uint32_t, std::int32_t) { return 0; }
int PngCodec::WriteImage() { return 0; }
int PngCodec::Close() { return 1; }
ConvertStatus ConvertToPng(const char*, const char*, int) { return WriteFailed; }

}  // namespace pixmill
