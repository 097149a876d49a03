#include "codecs/png_write.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "codecs/deflate_join.h"
#include "engine/allocate.h"
#include "engine/spare_workers.h"

namespace pixmill {

namespace {

// Bytes of a pixel in the file: 3 RGB, 4 RGBA, 2 gray and alpha.
std::uint32_t BytesPerPixel(PngLayout layout) {
  return layout == PngLayout::Rgb ? 3 : layout == PngLayout::Rgba ? 4 : 2;
}

// ---- Adam7: the rows of the seven passes in file order ----------------------

struct Pass {
  std::uint32_t x0, y0, dx, dy;
};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

struct PassRows {
  std::uint32_t width = 0;   // pixels per row; a pass with no pixels has no rows
  std::uint32_t height = 0;  // rows
  std::size_t filteredBytes = 0;  // filter type byte and samples of one row
  std::uint64_t firstRow = 0;     // index of its first row among all passes' rows
};

std::uint32_t PassExtent(std::uint32_t size, std::uint32_t origin, std::uint32_t step) {
  return size > origin ? (size - origin + step - 1) / step : 0;
}

class Interlace {
 public:
  Interlace(std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerPixel) {
    for (int p = 0; p < 7; ++p) {
      PassRows& rows = passes_[p];
      rows.width = PassExtent(width, kAdam7[p].x0, kAdam7[p].dx);
      rows.height = rows.width ? PassExtent(height, kAdam7[p].y0, kAdam7[p].dy) : 0;
      rows.filteredBytes = 1 + std::size_t{rows.width} * bytesPerPixel;
      rows.firstRow = rows_;
      rows_ += rows.height;
    }
  }
  std::uint64_t Rows() const { return rows_; }
  const PassRows& Rows(int pass) const { return passes_[pass]; }
  // The pass holding row `index` of all passes' rows.
  int PassOf(std::uint64_t index) const {
    int p = 6;
    while (p > 0 && (passes_[p].height == 0 || passes_[p].firstRow > index)) --p;
    return p;
  }

 private:
  PassRows passes_[7];
  std::uint64_t rows_ = 0;
};

// ---- Bands ------------------------------------------------------------------

struct Band {
  std::uint64_t firstRow;
  std::uint64_t endRow;
  std::size_t bytes;  // filtered bytes
};

// Cuts the rows into bands of at least `target` filtered bytes (the last
// one may be smaller). Counts them when `bands` is null.
std::size_t PlanBands(const Interlace& interlace, std::size_t target, Band* bands) {
  std::size_t count = 0;
  Band current{0, 0, 0};
  for (int p = 0; p < 7; ++p) {
    const PassRows& rows = interlace.Rows(p);
    for (std::uint32_t r = 0; r < rows.height; ++r) {
      current.bytes += rows.filteredBytes;
      ++current.endRow;
      if (current.bytes >= target) {
        if (bands) bands[count] = current;
        ++count;
        current = {current.endRow, current.endRow, 0};
      }
    }
  }
  if (current.bytes > 0) {
    if (bands) bands[count] = current;
    ++count;
  }
  return count;
}

// ---- Filters ----------------------------------------------------------------

using Filter = void (*)(const std::uint8_t* row, const std::uint8_t* above, std::size_t size,
                        std::uint8_t* out);

// The filters take the pixel size as a constant, so that the compiler
// unrolls each pixel's bytes.
template <std::size_t Bpp>
void FilterNone(const std::uint8_t* row, const std::uint8_t*, std::size_t size, std::uint8_t* out) {
  std::memcpy(out, row, size);
}

template <std::size_t Bpp>
void FilterSub(const std::uint8_t* row, const std::uint8_t*, std::size_t size, std::uint8_t* out) {
  for (std::size_t i = 0; i < size && i < Bpp; ++i) out[i] = row[i];
  for (std::size_t i = Bpp; i < size; ++i)
    out[i] = static_cast<std::uint8_t>(row[i] - row[i - Bpp]);
}

template <std::size_t Bpp>
void FilterUp(const std::uint8_t* row, const std::uint8_t* above, std::size_t size,
              std::uint8_t* out) {
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(row[i] - above[i]);
}

template <std::size_t Bpp>
void FilterAverage(const std::uint8_t* row, const std::uint8_t* above, std::size_t size,
                   std::uint8_t* out) {
  for (std::size_t i = 0; i < size && i < Bpp; ++i)
    out[i] = static_cast<std::uint8_t>(row[i] - (above[i] >> 1));
  for (std::size_t i = Bpp; i < size; ++i)
    out[i] = static_cast<std::uint8_t>(row[i] - ((row[i - Bpp] + above[i]) >> 1));
}

inline std::uint8_t PaethPredictor(int left, int up, int upLeft) {
  const int p = left + up - upLeft;
  const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(left);
  return static_cast<std::uint8_t>(pb <= pc ? up : upLeft);
}

template <std::size_t Bpp>
void FilterPaeth(const std::uint8_t* row, const std::uint8_t* above, std::size_t size,
                 std::uint8_t* out) {
  for (std::size_t i = 0; i < size && i < Bpp; ++i)
    out[i] = static_cast<std::uint8_t>(row[i] - above[i]);
  for (std::size_t i = Bpp; i < size; ++i)
    out[i] = static_cast<std::uint8_t>(
        row[i] - PaethPredictor(row[i - Bpp], above[i], above[i - Bpp]));
}

template <std::size_t Bpp>
constexpr Filter kFiltersOf[5] = {FilterNone<Bpp>, FilterSub<Bpp>, FilterUp<Bpp>,
                                  FilterAverage<Bpp>, FilterPaeth<Bpp>};

const Filter* FiltersFor(PngLayout layout) {
  return layout == PngLayout::Rgb ? kFiltersOf<3> : layout == PngLayout::Rgba ? kFiltersOf<4>
                                                                               : kFiltersOf<2>;
}

// The filtered bytes read as signed differences, summed by magnitude: the
// measure libpng's adaptive rule minimises.
std::uint64_t Activity(const std::uint8_t* bytes, std::size_t size) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += bytes[i] < 128 ? bytes[i] : 256 - bytes[i];
  return sum;
}

std::size_t Zeros(const std::uint8_t* bytes, std::size_t size) {
  std::size_t zeros = 0;
  for (std::size_t i = 0; i < size; ++i) zeros += bytes[i] == 0;
  return zeros;
}

// ---- One thread's share of the work -----------------------------------------

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// What the encoding of every band reads.
struct Job {
  Job(const Image& image, PngLayout pixelLayout, const PngEncoding& settings,
      const Interlace& passes, const Band* planned, std::size_t count, std::size_t largest,
      PngChunkSink& out)
      : rgb(image), layout(pixelLayout), bytesPerPixel(BytesPerPixel(pixelLayout)),
        filters(FiltersFor(pixelLayout)), encoding(settings), interlace(passes), bands(planned),
        bandCount(count), largestBand(largest), sink(out) {}

  const Image& rgb;  // 24-bit for Rgb, 32-bit (A R G B) for Rgba and GrayAlpha
  PngLayout layout;
  std::uint32_t bytesPerPixel;
  const Filter* filters;
  const PngEncoding& encoding;
  Interlace interlace;
  const Band* bands;
  std::size_t bandCount;
  std::size_t largestBand;
  PngChunkSink& sink;

  std::atomic<std::size_t> nextBand{0};
  std::mutex mutex;
  std::condition_variable turn;
  std::size_t nextToWrite = 0;  // guarded by mutex
  bool failed = false;          // guarded by mutex
  std::uint32_t adler = 1;      // only the thread whose turn it is touches it
};

// The buffers of one thread: a band, its compressed form, two unfiltered
// pass rows and, for the adaptive rule, one trial row per filter.
class BandEncoder {
 public:
  explicit BandEncoder(Job& job) : job_(job) {}

  bool Ready() {
    const std::size_t rowBytes = std::size_t(job_.rgb.Width()) * job_.bytesPerPixel;
    compressor_.reset(libdeflate_alloc_compressor(job_.encoding.level));
    flatCompressor_.reset(libdeflate_alloc_compressor(job_.encoding.flatLevel));
    if (!compressor_ || !flatCompressor_) return false;
    capacity_ = std::max(libdeflate_deflate_compress_bound(compressor_.get(), job_.largestBand),
                         libdeflate_deflate_compress_bound(flatCompressor_.get(), job_.largestBand)) +
                kDeflateContinueBytes;
    filtered_ = AllocateUninitialized<std::uint8_t>(job_.largestBand);
    compressed_ = AllocateUninitialized<std::uint8_t>(capacity_);
    row_ = AllocateUninitialized<std::uint8_t>(rowBytes);
    above_ = AllocateArray<std::uint8_t>(rowBytes);
    zeros_ = AllocateArray<std::uint8_t>(rowBytes);
    const bool adaptive = job_.encoding.filter == PngFilterRule::Adaptive;
    if (adaptive) trials_ = AllocateUninitialized<std::uint8_t>(5 * rowBytes);
    return filtered_ && compressed_ && row_ && above_ && zeros_ && (!adaptive || trials_);
  }

  // Filters and compresses band `index`; the result is Compressed().
  bool Encode(std::size_t index) {
    const Band& band = job_.bands[index];
    std::uint8_t* out = filtered_.get();
    bool haveAbove = false;
    int lastPass = -1;
    for (std::uint64_t at = band.firstRow; at < band.endRow; ++at) {
      const int pass = job_.interlace.PassOf(at);
      const PassRows& rows = job_.interlace.Rows(pass);
      const auto r = static_cast<std::uint32_t>(at - rows.firstRow);
      if (pass != lastPass) {
        haveAbove = r > 0;
        if (haveAbove) Gather(pass, r - 1, above_.get());
        lastPass = pass;
      }
      Gather(pass, r, row_.get());
      const std::size_t size = rows.filteredBytes - 1;
      FilterRow(row_.get(), haveAbove ? above_.get() : zeros_.get(), size, out);
      out += rows.filteredBytes;
      std::swap(row_, above_);
      haveAbove = true;
    }
    filteredSize_ = band.bytes;
    const bool flat = Zeros(filtered_.get(), band.bytes) >= band.bytes / 2;
    compressedSize_ = libdeflate_deflate_compress(flat ? flatCompressor_.get() : compressor_.get(),
                                                  filtered_.get(), band.bytes, compressed_.get(),
                                                  capacity_ - kDeflateContinueBytes);
    if (compressedSize_ == 0) return false;
    if (index + 1 == job_.bandCount) return true;
    return MakeDeflateContinue(compressed_.get(), compressedSize_, capacity_);
  }

  const std::uint8_t* Filtered() const { return filtered_.get(); }
  std::size_t FilteredSize() const { return filteredSize_; }
  const std::uint8_t* Compressed() const { return compressed_.get(); }
  std::size_t CompressedSize() const { return compressedSize_; }

 private:
  // Row r of a pass, its pixels side by side.
  void Gather(int pass, std::uint32_t r, std::uint8_t* out) const {
    const Pass& p = kAdam7[pass];
    const std::uint32_t width = job_.interlace.Rows(pass).width;
    const std::size_t sourceBytes = job_.layout == PngLayout::Rgb ? 3 : 4;
    const std::uint8_t* source =
        job_.rgb.Row(static_cast<std::int32_t>(p.y0 + r * p.dy)) + std::size_t{p.x0} * sourceBytes;
    const std::size_t step = std::size_t{p.dx} * sourceBytes;
    if (job_.layout == PngLayout::Rgb) {
      if (p.dx == 1) {
        std::memcpy(out, source, std::size_t{width} * 3);
        return;
      }
      for (std::uint32_t k = 0; k < width; ++k, source += step, out += 3) {
        out[0] = source[0];
        out[1] = source[1];
        out[2] = source[2];
      }
    } else if (job_.layout == PngLayout::Rgba) {  // from A R G B
      for (std::uint32_t k = 0; k < width; ++k, source += step, out += 4) {
        out[0] = source[1];
        out[1] = source[2];
        out[2] = source[3];
        out[3] = source[0];
      }
    } else {  // gray and alpha: red = green = blue
      for (std::uint32_t k = 0; k < width; ++k, source += step, out += 2) {
        out[0] = source[1];
        out[1] = source[0];
      }
    }
  }

  // Writes the filter type byte and the filtered samples to out.
  void FilterRow(const std::uint8_t* row, const std::uint8_t* above, std::size_t size,
                 std::uint8_t* out) {
    const PngFilterRule rule = job_.encoding.filter;
    if (rule != PngFilterRule::Adaptive) {
      const auto type = static_cast<std::uint8_t>(rule);
      out[0] = type;
      job_.filters[type](row, above, size, out + 1);
      return;
    }
    std::uint8_t best = 0;
    std::uint64_t bestActivity = ~std::uint64_t{0};
    for (std::uint8_t type = 0; type < 5; ++type) {
      std::uint8_t* trial = trials_.get() + type * size;
      job_.filters[type](row, above, size, trial);
      const std::uint64_t activity = Activity(trial, size);
      if (activity < bestActivity) {
        bestActivity = activity;
        best = type;
      }
    }
    out[0] = best;
    std::memcpy(out + 1, trials_.get() + best * size, size);
  }

  Job& job_;
  std::unique_ptr<libdeflate_compressor, CompressorFree> compressor_, flatCompressor_;
  std::size_t capacity_ = 0;
  std::unique_ptr<std::uint8_t[]> filtered_, compressed_, row_, above_, zeros_, trials_;
  std::size_t filteredSize_ = 0;
  std::size_t compressedSize_ = 0;
};

void PutU32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

// The zlib header: deflate with a 32 KiB window, the level class named, and
// the check bits that make it a multiple of 31.
void ZlibHeader(int level, std::uint8_t out[2]) {
  const int levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  out[0] = 0x78;
  const int flags = levelClass << 6;
  out[1] = static_cast<std::uint8_t>(flags + (31 - (0x78 * 256 + flags) % 31));
}

// One IDAT chunk per band: the zlib header before the first, the checksum of
// all filtered bytes after the last.
bool WriteBand(Job& job, std::size_t index, const BandEncoder& encoder) {
  job.adler = libdeflate_adler32(job.adler, encoder.Filtered(), encoder.FilteredSize());
  const bool first = index == 0;
  const bool last = index + 1 == job.bandCount;
  std::uint8_t header[2];
  ZlibHeader(job.encoding.level, header);
  std::uint8_t trailer[4];
  PutU32(trailer, job.adler);
  const std::size_t length = encoder.CompressedSize() + (first ? 2 : 0) + (last ? 4 : 0);
  if (length > 0x7FFFFFFFu) return false;
  PngChunkSink& sink = job.sink;
  return sink.Begin("IDAT", static_cast<std::uint32_t>(length)) &&
         (!first || sink.Data(header, 2)) &&
         sink.Data(encoder.Compressed(), encoder.CompressedSize()) &&
         (!last || sink.Data(trailer, 4)) && sink.End();
}

void Fail(Job& job) {
  {
    std::lock_guard lock(job.mutex);
    job.failed = true;
  }
  job.turn.notify_all();
}

class Helpers;
bool EncodeBands(Job& job, bool* repaid, Helpers* helpers);

// The helper threads of one picture, on cores borrowed from the batch. The
// writer asks for more between bands, as the batch's other workers run out
// of pictures.
class Helpers {
 public:
  explicit Helpers(Job& job)
      : job_(job),
        capacity_(static_cast<unsigned>(std::min<std::size_t>(job.encoding.maxHelpers,
                                                               job.bandCount - 1))),
        threads_(capacity_ ? new (std::nothrow) std::thread[capacity_] : nullptr) {}
  ~Helpers() {
    for (unsigned i = 0; i < started_; ++i) threads_[i].join();
  }
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;

  // As many more helpers as there are idle cores and bands to share.
  void TopUp() {
    if (!threads_ || started_ == capacity_) return;
    const std::size_t taken = job_.nextBand.load();
    const std::size_t left = taken < job_.bandCount ? job_.bandCount - taken : 0;
    if (left < 2) return;
    const unsigned wanted = static_cast<unsigned>(std::min<std::size_t>(capacity_ - started_, left - 1));
    const unsigned lent = BorrowSpareWorkers(wanted);
    unsigned begun = 0;
    for (; begun < lent; ++begun) {
      try {
        threads_[started_] = std::thread([this] {
          bool repaid = false;
          EncodeBands(job_, &repaid, nullptr);
          if (!repaid) ReturnSpareWorkers(1);
        });
      } catch (const std::system_error&) {
        break;  // no more threads to be had: fewer helpers
      }
      ++started_;
    }
    if (begun < lent) ReturnSpareWorkers(lent - begun);
  }

 private:
  Job& job_;
  const unsigned capacity_;
  const std::unique_ptr<std::thread[]> threads_;
  unsigned started_ = 0;
};

// Takes bands until none is left, writing each when its turn comes. The
// writer's own thread (given `helpers`) adds helpers when cores become idle;
// a helper (given `repaid`) gives its core back between bands when the
// batch wants it, and says so. False when this thread could not start; a
// helper then simply takes no part.
bool EncodeBands(Job& job, bool* repaid, Helpers* helpers) {
  BandEncoder encoder(job);
  if (!encoder.Ready()) return false;
  for (;;) {
    if (repaid && (*repaid = RepaySpareWorker())) return true;
    if (helpers) helpers->TopUp();
    const std::size_t index = job.nextBand.fetch_add(1);
    if (index >= job.bandCount) return true;
    const bool encoded = encoder.Encode(index);
    std::unique_lock lock(job.mutex);
    job.turn.wait(lock, [&] { return job.failed || job.nextToWrite == index; });
    if (job.failed) return true;
    lock.unlock();
    if (!encoded || !WriteBand(job, index, encoder)) {
      Fail(job);
      return true;
    }
    lock.lock();
    ++job.nextToWrite;
    lock.unlock();
    job.turn.notify_all();
  }
}

bool WriteHeader(const Image& rgb, PngLayout layout, PngChunkSink& sink) {
  std::uint8_t ihdr[13];
  PutU32(ihdr, static_cast<std::uint32_t>(rgb.Width()));
  PutU32(ihdr + 4, static_cast<std::uint32_t>(rgb.Height()));
  ihdr[8] = 8;   // bits per sample
  ihdr[9] = layout == PngLayout::Rgb ? 2 : layout == PngLayout::Rgba ? 6 : 4;  // colour type
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // the five adaptive filter types
  ihdr[12] = 1;  // Adam7
  return sink.Begin("IHDR", sizeof ihdr) && sink.Data(ihdr, sizeof ihdr) && sink.End();
}

using ChunkParts = std::initializer_list<std::pair<const void*, std::size_t>>;

bool WriteChunk(PngChunkSink& sink, const char* type, ChunkParts parts) {
  std::size_t length = 0;
  for (const auto& part : parts) length += part.second;
  if (length > 0x7FFFFFFFu) return true;  // no chunk can hold it: left out
  if (!sink.Begin(type, static_cast<std::uint32_t>(length))) return false;
  for (const auto& part : parts)
    if (!sink.Data(static_cast<const std::uint8_t*>(part.first), part.second)) return false;
  return sink.End();
}

// The chunks of the source's profile, EXIF and XMP, as the PNG format
// holds them: the profile compressed under a name, the XMP as an
// uncompressed international text with the keyword its readers look for.
bool WriteMetadata(const ImageMetadata& metadata, PngLayout layout, PngChunkSink& sink) {
  const std::uint32_t space = layout == PngLayout::GrayAlpha ? kProfileGray : kProfileRgb;
  if (!metadata.icc.empty() && ProfileColorSpace(metadata.icc) == space) {
    static constexpr char kName[] = "ICC profile";  // with its NUL, then method 0
    const std::uint8_t method = 0;
    struct Compressor {
      libdeflate_compressor* c;
      ~Compressor() { libdeflate_free_compressor(c); }
    } compressor{libdeflate_alloc_compressor(9)};
    if (!compressor.c) return false;
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.c, metadata.icc.size());
    const auto packed = AllocateArray<std::uint8_t>(bound);
    if (!packed) return false;
    const std::size_t size = libdeflate_zlib_compress(compressor.c, metadata.icc.data(),
                                                      metadata.icc.size(), packed.get(), bound);
    if (size == 0) return false;
    if (!WriteChunk(sink, "iCCP", {{kName, sizeof kName}, {&method, 1}, {packed.get(), size}}))
      return false;
  }
  if (!metadata.exif.empty() &&
      !WriteChunk(sink, "eXIf", {{metadata.exif.data(), metadata.exif.size()}}))
    return false;
  if (!metadata.xmp.empty()) {
    // Keyword, NUL, compression flag and method 0, empty language and
    // translated keyword (each ending in NUL), then the text.
    static constexpr char kHead[] = "XML:com.adobe.xmp\0\0\0\0";
    if (!WriteChunk(sink, "iTXt", {{kHead, sizeof kHead}, {metadata.xmp.data(), metadata.xmp.size()}}))
      return false;
  }
  return true;
}

}  // namespace

bool PngFileSink::Signature() {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return std::fwrite(kSignature, sizeof kSignature, 1, file_) == 1;
}

bool PngFileSink::Begin(const char* type, std::uint32_t length) {
  std::uint8_t head[8];
  PutU32(head, length);
  std::memcpy(head + 4, type, 4);
  crc_ = libdeflate_crc32(0, head + 4, 4);
  return std::fwrite(head, sizeof head, 1, file_) == 1;
}

bool PngFileSink::Data(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return true;
  crc_ = libdeflate_crc32(crc_, data, size);
  return std::fwrite(data, size, 1, file_) == 1;
}

bool PngFileSink::End() {
  std::uint8_t crc[4];
  PutU32(crc, crc_);
  return std::fwrite(crc, sizeof crc, 1, file_) == 1;
}

bool EncodePng(const Image& rgb, PngChunkSink& sink, const PngEncoding& encoding,
               const ImageMetadata* metadata, PngLayout layout) {
  if (rgb.Depth() != (layout == PngLayout::Rgb ? 24u : 32u) || rgb.Width() < 1 || rgb.Height() < 1)
    return false;
  if (encoding.level < 1 || encoding.level > 12 || encoding.flatLevel < 1 || encoding.flatLevel > 12)
    return false;
  const Interlace interlace(static_cast<std::uint32_t>(rgb.Width()),
                            static_cast<std::uint32_t>(rgb.Height()), BytesPerPixel(layout));
  // A band holds at least one row, whatever the setting.
  const std::size_t target = encoding.bandBytes > 0 ? encoding.bandBytes : 1;
  const std::size_t bandCount = PlanBands(interlace, target, nullptr);
  const std::unique_ptr<Band[]> bands = AllocateUninitialized<Band>(bandCount);
  if (!bands) return false;
  PlanBands(interlace, target, bands.get());
  std::size_t largest = 0;
  for (std::size_t i = 0; i < bandCount; ++i) largest = std::max(largest, bands[i].bytes);

  if (!WriteHeader(rgb, layout, sink)) return false;
  if (metadata && !WriteMetadata(*metadata, layout, sink)) return false;
  Job job(rgb, layout, encoding, interlace, bands.get(), bandCount, largest, sink);
  {
    Helpers helpers(job);
    if (!EncodeBands(job, nullptr, &helpers)) Fail(job);
  }  // every helper has ended here
  if (job.failed || job.nextToWrite != bandCount) return false;
  return sink.Begin("IEND", 0) && sink.End();
}

}  // namespace pixmill
