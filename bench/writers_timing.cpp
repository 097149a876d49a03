// Times the SGI, PNM and PIC writers alone on one loaded picture, against a
// plain stdio write of the same pixel bytes. Built and run by
// bench_writers.sh:  writers_timing SOURCE.bmp OUTPUT_FOLDER RUNS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "codecs/pic.h"
#include "codecs/pnm.h"
#include "codecs/sgi.h"
#include "codecs/loader.h"

namespace {

using pixmill::Image;

// One row of the table. The callable takes a non-const Image because the library writers are
// handed its address, and it reports any failure as false.
struct Writer {
  const char* name;
  std::function<bool(const std::string& path, Image& image)> write;
};

// The baseline the other rows are compared with. fclose runs before ok is looked at, so the file
// is closed even after a short write, and its result counts because buffered bytes may reach the
// disk only then.
bool WritePlainBytes(const std::string& path, Image& image) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(image.Pixels(), 1, image.PixelBytes(), f) == image.PixelBytes();
  return std::fclose(f) == 0 && ok;
}

// Kind and Raw are template arguments so that each instantiation is a plain function with the
// signature Writer::write holds. Only a return of exactly 1 from both steps counts as success.
template <int Kind, int Raw>
bool WritePnm(const std::string& path, Image& image) {
  pixmill::PnmWriter writer;
  return writer.OpenWrite(path, &image, Kind, Raw) == 1 && writer.WriteImage() == 1;
}

// Needs runs of at least 1, since the middle element is read without a check. The old file is
// removed before the clock starts, so each run creates its file anew and the removal is not timed.
double MedianSeconds(const Writer& writer, const std::string& path, Image& image, int runs,
                     bool& ok) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    std::remove(path.c_str());
    const auto start = std::chrono::steady_clock::now();
    // The write stands left of the && so that it still runs after an earlier failure; one failed
    // run leaves ok false for good.
    ok = writer.write(path, image) && ok;
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // With 5 runs this is index 2, the true middle; with 4 runs it is also index 2, the slower of
  // the two middle ones.
  return times[times.size() / 2];
}

long FileSize(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fclose(f);
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: writers_timing SOURCE OUTPUT_FOLDER RUNS\n");
    return 2;
  }
  Image image;
  if (pixmill::LoadImageFile(argv[1], image) != pixmill::Converted) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  const std::string folder = argv[2];
  // atoi gives 0 for text that is no number; the lower bound turns that into one run, which
  // MedianSeconds needs.
  const int runs = std::max(1, std::atoi(argv[3]));
  const std::vector<Writer> writers = {
      {"stdio fwrite of the pixels", WritePlainBytes},
      {"SGI", [](const std::string& p, Image& i) {
         pixmill::SgiWriter w;
         return w.OpenWrite(p, &i, 24, 0) == 1 && w.WriteImage() == 1;
       }},
      {"PPM raw (P6)", WritePnm<pixmill::PnmPixelMap, 1>},
      {"PIC", [](const std::string& p, Image& i) {
         pixmill::PicWriter w;
         return w.OpenWrite(p, &i, 24) == 1 && w.WriteImage() == 1;
       }},
      {"PPM plain (P3)", WritePnm<pixmill::PnmPixelMap, 0>},
      {"PGM plain (P2)", WritePnm<pixmill::PnmGrayMap, 0>},
      {"PBM (P1)", WritePnm<pixmill::PnmBitmap, 0>},
  };
  const double pixelMb = image.PixelBytes() / 1e6;
  std::printf("writers alone on the loaded %dx%d picture (%.0f MB of pixels), median of %d runs\n",
              image.Width(), image.Height(), pixelMb, runs);
  int status = 0;
  for (const Writer& writer : writers) {
    const std::string path = folder + "/timed.out";
    bool ok = true;
    const double seconds = MedianSeconds(writer, path, image, runs, ok);
    const long size = FileSize(path);
    std::remove(path.c_str());
    // A failed writer still gets its row, marked FAILED, and the remaining writers are still
    // timed; only the exit status remembers it.
    if (!ok) status = 1;
    std::printf("  %-28s %7.4f s  -> %5.0f MB/s of pixels, %5.0f MB/s written (%ld bytes)%s\n",
                writer.name, seconds, pixelMb / seconds, size / 1e6 / seconds, size,
                ok ? "" : "  FAILED");
  }
  return status;
}
