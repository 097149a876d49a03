// Placeholder until the libjpeg codec lands: refuses every file.
#include "codecs/jpeg.h"

namespace pixmill {

struct JpegCodec::State {};
JpegCodec::JpegCodec() : state_(nullptr) {}
JpegCodec::~JpegCodec() { Close(); }
int JpegCodec::OpenRead(const std::string&, Image*) { return 0; }
int JpegCodec::ReadImage() { return 0; }
int JpegCodec::WriteJpeg(const std::string&, Image*, int, int, bool, int) { return 0; }
int JpegCodec::Close() { return 1; }
ConvertStatus ConvertToJpeg(const char*, const char*, int, int, int, int) { return WriteFailed; }

}  // namespace pixmill
