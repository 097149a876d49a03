// Times the PNG writer's settings on pictures held in memory, one core, and
// prints seconds per picture and the average file size for each:
//
//   png_write_bench [--rounds N] [--grid] FILE...
//
// Rows: libpng with zlib at its defaults (the writer this one replaced);
// our encoder with the shipped settings through our chunk writer and
// through libpng's chunk interface; with --grid every libdeflate level and
// filter rule worth trying. The rounds interleave the rows; medians.
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <libdeflate.h>

#include "codecs/loader.h"
#include "codecs/png_write.h"
#include "engine/image.h"

namespace {

using namespace pixmill;

// Counts the bytes a file would hold; the CRCs are still computed.
class CountingSink : public PngChunkSink {
 public:
  bool Begin(const char* type, std::uint32_t) override {
    crc_ = libdeflate_crc32(0, type, 4);
    // Four bytes of length and four of type come before the data, and End adds four for the CRC:
    // an empty chunk counts 12 bytes, a 13-byte IHDR 25. The CRC starts with the type because it
    // covers type and data but not the length.
    bytes += 8;
    return true;
  }
  bool Data(const std::uint8_t* data, std::size_t size) override {
    crc_ = libdeflate_crc32(crc_, data, size);
    bytes += size;
    return true;
  }
  bool End() override {
    bytes += 4;
    return true;
  }
  std::size_t bytes = 8;  // the signature

 private:
  std::uint32_t crc_ = 0;
};

// Takes the place of a file write. The io pointer is the counter given to png_set_write_fn, which
// must outlive the png_struct.
void CountBytes(png_structp png, png_bytep, png_size_t length) {
  *static_cast<std::size_t*>(png_get_io_ptr(png)) += length;
}
// Given a null flush callback, libpng would install its own, which treats the io pointer as a
// FILE; here it points to a counter.
void NoFlush(png_structp) {}

// The chunks through libpng: png_write_sig and png_write_chunk_*.
class LibpngSink : public PngChunkSink {
 public:
  // libpng keeps the address of bytes, so the object must stay where it was built. The count
  // starts at 0, unlike CountingSink's, because png_write_sig sends the signature through
  // CountBytes.
  LibpngSink() {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_set_write_fn(png_, &bytes, CountBytes, NoFlush);
    png_write_sig(png_);
  }
  ~LibpngSink() override { png_destroy_write_struct(&png_, nullptr); }
  bool Begin(const char* type, std::uint32_t length) override {
    // The length goes out ahead of the data, so the Data calls that follow must add up to exactly
    // this many bytes.
    png_write_chunk_start(png_, reinterpret_cast<png_const_bytep>(type), length);
    return true;
  }
  bool Data(const std::uint8_t* data, std::size_t size) override {
    png_write_chunk_data(png_, data, size);
    return true;
  }
  bool End() override {
    png_write_chunk_end(png_);
    return true;
  }
  std::size_t bytes = 0;

 private:
  png_structp png_;
};

// The writer before libdeflate: libpng's rows, zlib level 6, adaptive filters.
std::size_t WithLibpngAndZlib(const Image& rgb) {
  std::size_t bytes = 0;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &bytes, CountBytes, NoFlush);
  // Eight bits per channel and RGB match the 24-bit pictures that main prepares.
  png_set_IHDR(png, info, static_cast<png_uint_32>(rgb.Width()), static_cast<png_uint_32>(rgb.Height()), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // For Adam7 this returns 7. Each pass must be handed all the rows; libpng picks out the pixels
  // belonging to that pass.
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass)
    for (int y = 0; y < rgb.Height(); ++y) {
      png_bytep row = rgb.Row(y);
      png_write_rows(png, &row, 1);
    }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

// One line of the printed table: write encodes a single picture and returns its size in bytes.
// main fills the two result fields while the rounds run.
struct Row {
  std::string name;
  std::function<std::size_t(const Image&)> write;
  std::vector<double> seconds;  // per round, over all pictures
  std::size_t bytes = 0;        // all pictures, one round
};

// Indexed by the enum's value without a range check, so the names must stay in the order of
// PngFilterRule.
const char* FilterName(PngFilterRule rule) {
  static const char* names[] = {"None", "Sub", "Up", "Average", "Paeth", "adaptive"};
  return names[static_cast<int>(rule)];
}

// Captures the encoding by value, since the returned function is called long after the local it
// was made from is gone. A failed encode counts as 0 bytes.
std::function<std::size_t(const Image&)> Ours(PngEncoding encoding) {
  return [encoding](const Image& rgb) {
    CountingSink sink;
    return EncodePng(rgb, sink, encoding) ? sink.bytes : 0;
  };
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  bool grid = false;
  std::vector<std::unique_ptr<Image>> pictures;
  for (int i = 1; i < argc; ++i) {
    // As the last argument, --rounds has no number after it and is taken for a file name.
    if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
      continue;
    }
    if (!std::strcmp(argv[i], "--grid")) {
      grid = true;
      continue;
    }
    // Only the 24-bit copy is kept; the picture as loaded is released at the end of each turn.
    // Loading and converting thus stay outside the timings.
    Image loaded;
    auto rgb = std::make_unique<Image>();
    if (LoadImageFile(argv[i], loaded) != Converted || loaded.ConvertDepth(*rgb, 24, 0) != 1) {
      std::fprintf(stderr, "png_write_bench: cannot load %s\n", argv[i]);
      return 1;
    }
    pictures.push_back(std::move(rgb));
  }
  // The averages below divide by the number of pictures.
  if (pictures.empty()) return 2;

  std::vector<Row> rows;
  // Must stay the first row: rows[0] is what the last column compares with.
  rows.push_back({"libpng + zlib 6, adaptive (before)", WithLibpngAndZlib, {}, 0});
  const PngEncoding shipped;
  rows.push_back({std::string("ours, shipped: libdeflate ") + std::to_string(shipped.level) + " (flat bands " +
                      std::to_string(shipped.flatLevel) + "), " + FilterName(shipped.filter),
                  Ours(shipped), {}, 0});
  rows.push_back({"  the same through libpng's chunk interface",
                  [shipped](const Image& rgb) {
                    // Same encoder and settings as the row above, so the difference in time is
                    // that of the chunk output alone.
                    LibpngSink sink;
                    return EncodePng(rgb, sink, shipped) ? sink.bytes : 0;
                  },
                  {}, 0});
  if (grid) {
    // Five levels by five filter rules add 25 rows. Setting flatLevel to the same level keeps flat
    // bands from being packed differently from the rest.
    for (int level : {1, 2, 3, 4, 6})
      for (PngFilterRule rule : {PngFilterRule::None, PngFilterRule::Sub, PngFilterRule::Up,
                                 PngFilterRule::Paeth, PngFilterRule::Adaptive}) {
        PngEncoding e;
        e.level = e.flatLevel = level;
        e.filter = rule;
        rows.push_back({"libdeflate " + std::to_string(level) + ", " + FilterName(rule), Ours(e), {}, 0});
      }
    // These and the band rows change one field of the shipped settings at a time, so a difference
    // can be put down to that field.
    for (int flat : {4, 9}) {
      PngEncoding e = shipped;
      e.flatLevel = flat;
      rows.push_back({"  shipped, flat bands at " + std::to_string(flat), Ours(e), {}, 0});
    }
    // The sizes are 262144 and 4194304 bytes, shown as 256 and 4096 KiB.
    for (std::size_t band : {std::size_t{256} << 10, std::size_t{4} << 20}) {
      PngEncoding e = shipped;
      e.bandBytes = band;
      rows.push_back({"  shipped, bands of " + std::to_string(band >> 10) + " KiB", Ours(e), {}, 0});
    }
  }
  // Rounds are the outer loop so that a slow spell of the machine falls on neighbouring rows alike
  // instead of on one writer.
  for (int round = 0; round < rounds; ++round)
    for (Row& row : rows) {
      const auto start = std::chrono::steady_clock::now();
      std::size_t bytes = 0;
      for (const auto& picture : pictures) bytes += row.write(*picture);
      row.seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      // Overwritten, not added up, so the size stays that of one round however many are run.
      row.bytes = bytes;
    }
  const double before = static_cast<double>(rows[0].bytes);
  std::printf("%zu pictures, medians of %d interleaved rounds\n", pictures.size(), rounds);
  std::printf("  %-52s %10s %9s %9s\n", "writer", "s/picture", "MB/file", "vs before");
  for (Row& row : rows) {
    std::sort(row.seconds.begin(), row.seconds.end());
    // A round's time covers all pictures, hence the division: rounds of 0.9, 0.7 and 0.8 s over 4
    // pictures give a median of 0.8 and print 0.200.
    const double median = row.seconds[row.seconds.size() / 2] / static_cast<double>(pictures.size());
    // A negative percentage means smaller files than the first row's: 9 MB against 10 MB prints
    // -10.00%.
    std::printf("  %-52s %10.3f %9.3f %+8.2f%%\n", row.name.c_str(), median,
                static_cast<double>(row.bytes) / 1e6 / static_cast<double>(pictures.size()),
                100.0 * (static_cast<double>(row.bytes) - before) / before);
  }
  return 0;
}
