// Times the PCX writer on one large 24-bit picture.
//   pcx_write_bench OUT.pcx WIDTH HEIGHT noise|flat RUNS
// Prints the median time of RUNS writes and the pixel and file throughput.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/pcx.h"
#include "engine/image.h"

namespace {

// Fills a 24-bit image with one of two extremes for a run-length coder: noise has hardly any
// repeated bytes, flat has many. The fixed seed gives the same picture on each start, so timings
// can be compared.
void Fill(pixmill::Image& image, bool noise) {
  std::uint32_t state = 12345;
  for (int y = 0; y < image.Height(); ++y) {
    std::uint8_t* row = image.Row(y);
    for (int x = 0; x < image.Width(); ++x, row += 3) {
      if (noise) {
        for (int c = 0; c < 3; ++c) {
          state = state * 1664525u + 1013904223u;
          // The top byte is taken because the low bits of such a generator repeat after short
          // periods. The unsigned arithmetic wraps by design.
          row[c] = static_cast<std::uint8_t>(state >> 24);
        }
      } else {
        // Steps of 16 pixels: short runs as in flat artwork.
        row[0] = static_cast<std::uint8_t>(x / 16);
        // The cast keeps the low eight bits, so the steps start again at 0 after 4096 rows.
        row[1] = static_cast<std::uint8_t>(y / 16);
        row[2] = 0xE0;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s OUT.pcx WIDTH HEIGHT noise|flat RUNS\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
  // At least one run, even for text that atoi reads as 0, so the median below has an element to
  // pick.
  const int runs = std::max(1, std::atoi(argv[5]));
  // Any word other than noise selects the flat picture.
  const bool noise = std::strcmp(argv[4], "noise") == 0;
  pixmill::Image image;
  if (image.Create(width, height, 24, 0) != 1) {
    std::fprintf(stderr, "cannot create a %dx%d image\n", width, height);
    return 1;
  }
  Fill(image, noise);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    // A new codec for each run, so no writer state carries over; filling the picture stays outside
    // the timing.
    pixmill::PcxCodec writer;
    if (writer.OpenWrite(out, &image, 24) != 1 || writer.WriteImage() != 1) {
      std::fprintf(stderr, "write failed\n");
      return 1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    times.push_back(took.count());
  }
  std::sort(times.begin(), times.end());
  // With an even count this is the upper of the two middle values: of 4 runs, the third fastest.
  const double median = times[times.size() / 2];
  std::FILE* f = std::fopen(out.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  const double fileBytes = static_cast<double>(std::ftell(f));
  std::fclose(f);
  // Starting with 3.0 makes the product floating point, so a large picture cannot overflow int.
  const double pixelBytes = 3.0 * width * height;
  std::printf(
      "PcxCodec write, %-8s %dx%d (%.0f MB of pixels): %.3f s, %.0f MB/s of pixels;"
      " file %.1f MB, %.0f MB/s written\n",
      argv[4], width, height, pixelBytes / 1e6, median, pixelBytes / median / 1e6, fileBytes / 1e6,
      fileBytes / median / 1e6);
  return 0;
}
