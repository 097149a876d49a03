// Placeholder until the Photo CD reader lands: refuses every file.
#include "codecs/pcd.h"

namespace pixmill {

int PcdReader::OpenRead(const std::string&, Image*, int) { return 0; }
int PcdReader::ReadImage() { return 0; }
int PcdReader::Close() { return 1; }

}  // namespace pixmill
