// The least work a JPEG → JPEG conversion can do through libjpeg: one
// process, each file decoded one row at a time and every row handed straight
// to the encoder, with the settings pixmill-convert uses by default
// (quality 75 with baseline tables, optimized Huffman tables, no smoothing).
// No picture is held, no file is made beyond the output.
//
// With --whole, each picture is decoded completely into one buffer, reused
// from file to file, before it is encoded: the least a converter costs that
// holds the whole picture between reading and writing, as ours does.
//
//   jpeg_floor [--whole] OUT_DIR FILE...   writes OUT_DIR/<name of FILE>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The held picture of --whole: grown as needed, never given back.
std::vector<JSAMPLE> picture;

void CopyRows(jpeg_decompress_struct* d, jpeg_compress_struct* c, bool whole) {
  const std::size_t stride = static_cast<std::size_t>(d->output_width) * d->out_color_components;
  if (!whole) {
    std::vector<JSAMPLE> row(stride);
    JSAMPROW rows[1] = {row.data()};
    while (d->output_scanline < d->output_height) {
      jpeg_read_scanlines(d, rows, 1);
      jpeg_write_scanlines(c, rows, 1);
    }
    return;
  }
  if (picture.size() < stride * d->output_height) picture.resize(stride * d->output_height);
  while (d->output_scanline < d->output_height) {
    JSAMPROW rows[1] = {picture.data() + stride * d->output_scanline};
    jpeg_read_scanlines(d, rows, 1);
  }
  while (c->next_scanline < c->image_height) {
    JSAMPROW rows[1] = {picture.data() + stride * c->next_scanline};
    jpeg_write_scanlines(c, rows, 1);
  }
}

bool Convert(const std::string& source, const std::string& target, bool whole) {
  std::FILE* in = std::fopen(source.c_str(), "rb");
  if (!in) return false;
  std::FILE* out = std::fopen(target.c_str(), "wb");
  if (!out) {
    std::fclose(in);
    return false;
  }
  jpeg_error_mgr decodeErrors, encodeErrors;  // the default handlers exit on error
  jpeg_decompress_struct d;
  jpeg_compress_struct c;
  d.err = jpeg_std_error(&decodeErrors);
  c.err = jpeg_std_error(&encodeErrors);
  jpeg_create_decompress(&d);
  jpeg_create_compress(&c);
  jpeg_stdio_src(&d, in);
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);

  jpeg_stdio_dest(&c, out);
  c.image_width = d.output_width;
  c.image_height = d.output_height;
  c.input_components = d.out_color_components;
  c.in_color_space = d.out_color_components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  c.optimize_coding = TRUE;
  c.smoothing_factor = 0;
  jpeg_set_quality(&c, 75, TRUE);
  jpeg_start_compress(&c, TRUE);

  CopyRows(&d, &c, whole);
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  jpeg_destroy_decompress(&d);
  std::fclose(in);
  return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool whole = argc > 1 && std::string(argv[1]) == "--whole";
  const int first = whole ? 2 : 1;
  if (argc < first + 2) {
    std::fprintf(stderr, "usage: jpeg_floor [--whole] OUT_DIR FILE...\n");
    return 2;
  }
  const std::string folder = argv[first];
  int failed = 0;
  for (int i = first + 1; i < argc; ++i)
    if (!Convert(argv[i], folder + "/" + BaseName(argv[i]), whole)) ++failed;
  return failed == 0 ? 0 : 1;
}
