// Writes the desktop entry from its template, with the MIME types of every
// format the reader chain takes: make_desktop TEMPLATE OUTPUT.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "codecs/formats.h"

namespace {

constexpr char kPlaceholder[] = "@PIXMILL_MIME_TYPES@";

std::string MimeTypeList() {
  std::string list;
  for (const std::string& type : pixmill::ReadableMimeTypes()) list += type + ";";
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_desktop TEMPLATE OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string entry = text.str();
  const std::size_t at = entry.find(kPlaceholder);
  if (!in || at == std::string::npos) {
    std::fprintf(stderr, "make_desktop: no %s in %s\n", kPlaceholder, argv[1]);
    return 1;
  }
  entry.replace(at, sizeof(kPlaceholder) - 1, MimeTypeList());
  std::ofstream out(argv[2], std::ios::binary);
  out << entry;
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_desktop: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
