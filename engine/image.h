// The in-memory raster every reader fills and every writer reads, its
// palette, and the file-backed block that holds its pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/metadata.h"
#include "platform/platform.h"

namespace pixmill {

// The only prefix any user of PixelStore passes.
inline constexpr const char* TempFilePrefix = "RERURARO";

struct PaletteEntry {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;
};

class Palette {
 public:
  // Drops the old entries and makes n new ones (contents undefined until the
  // owner fills them). 0 on allocation failure, with the palette empty.
  int Allocate(std::uint32_t n);
  void Free();

  PaletteEntry* Entries() { return entries_.get(); }
  const PaletteEntry* Entries() const { return entries_.get(); }
  std::uint32_t Count() const { return count_; }

 private:
  std::unique_ptr<PaletteEntry[]> entries_;
  std::uint32_t count_ = 0;
};

// A zero-filled read/write block mapped from a hidden file in the temporary
// folder. Close(1) removes the file; destruction keeps it, so every owner
// closes with 1 when done.
class PixelStore {
 public:
  PixelStore() = default;
  ~PixelStore() { Close(0); }
  PixelStore(const PixelStore&) = delete;
  PixelStore& operator=(const PixelStore&) = delete;

  int Create(std::uint32_t size, const std::string& prefix);
  int Close(int deleteFile);
  std::uint8_t* Data() const { return data_; }
  std::uint32_t Size() const { return size_; }
  const std::string& Path() const { return path_; }
  // bytes = 0 flushes the whole view.
  void Flush(const std::uint8_t* address, std::uint32_t bytes);

 private:
  bool TakeKept(std::uint32_t size);
  bool Keep();

  platform::NativeFile file_ = platform::kNoFile;
  std::uint8_t* data_ = nullptr;
  std::string path_;
  bool keepable_ = false;  // named with TempFilePrefix, so a worker may keep it
  std::uint32_t size_ = 0;
};

// While one of these is alive on a thread, a store that thread closes with
// Close(1) is not deleted but kept, file and mapping, for the next store the
// thread creates: a worker converting one picture after another then pays
// for a fresh file, its mapping and its deletion once instead of for every
// picture. A kept store is handed out cleared to zeros and set to exactly
// the size asked for, so a store from the pool is indistinguishable from a
// new one. Kept files stay registered as live temporary files; the last
// scope of the thread to end deletes them.
class StoreReuseScope {
 public:
  StoreReuseScope();
  ~StoreReuseScope();
  StoreReuseScope(const StoreReuseScope&) = delete;
  StoreReuseScope& operator=(const StoreReuseScope&) = delete;
};

// Why a pixel store could not be made (the temporary folder full,
// read-only, not ours to write), kept for a front end to tell the user:
// the loader itself only says SourceUnreadable.
struct StoreFailure {
  std::string folder;
  std::string reason;  // the system's words
};
// The last failure since the last call, if any.
std::optional<StoreFailure> TakeStoreFailure();

// Caps the pixel bytes of every Image created from now on (0: only the
// 32-bit rule). The fuzz targets set it so that a header claiming a huge
// picture costs nothing and the fuzzer explores structure, not allocation.
void SetImageByteLimit(std::uint32_t limit);

class Image {
 public:
  Image() = default;
  ~Image() { Release(); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  int Create(std::int32_t width, std::int32_t height, std::uint32_t depth,
             std::int32_t colorCount);
  int Release();
  int CopyFrom(const Image& source);
  // Makes `target` this picture as 24-bit RGB (depth 24) or gray levels
  // (depth 8, colour count 0).
  int ConvertDepth(Image& target, std::uint32_t depth, std::int32_t colorCount) const;

  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  std::uint32_t Depth() const { return depth_; }
  std::int32_t ColorCount() const { return colorCount_; }
  std::uint8_t* Pixels() const { return pixels_; }
  PaletteEntry* Palette() { return palette_.Entries(); }
  const PaletteEntry* Palette() const { return palette_.Entries(); }
  std::uint32_t PaletteCount() const { return palette_.Count(); }
  std::int32_t RowBytes() const;
  std::uint32_t PixelBytes() const { return store_.Size(); }
  std::uint8_t* Row(std::int32_t y) const {
    return pixels_ + static_cast<std::size_t>(y) * static_cast<std::size_t>(RowBytes());
  }
  void Flush() { store_.Flush(pixels_, 0); }
  // The backing file of the pixels (empty for an empty image).
  const std::string& StorePath() const { return store_.Path(); }
  // Profile, EXIF and XMP as the reader found them. Create and Release
  // clear them; CopyFrom and ConvertDepth do not carry them over.
  ImageMetadata& Metadata() { return metadata_; }
  const ImageMetadata& Metadata() const { return metadata_; }

 private:
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::uint32_t depth_ = 0;
  std::uint8_t* pixels_ = nullptr;
  std::int32_t colorCount_ = 0;
  PixelStore store_;
  class Palette palette_;
  ImageMetadata metadata_;
};

// The picture in the form a writer of `depth`-bit rows takes (24: RGB, 8:
// gray levels without a palette): `image` itself when it is in that form
// already, else its conversion into `converted`; nullptr when that fails.
const Image* AtWriterDepth(const Image& image, std::uint32_t depth, Image& converted);

// (306 R + 601 G + 117 B) >> 10: weights summing to 1024, truncated.
inline std::uint8_t GrayLevel(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<std::uint8_t>((306 * r + 601 * g + 117 * b) >> 10);
}

struct Rgb {
  std::uint8_t r, g, b;
};

// A 16-bit pixel word: five bits each of red, green, blue in bits 15-1.
inline Rgb Unpack16(std::uint16_t word) {
  return {static_cast<std::uint8_t>((word >> 8) & 0xF8),
          static_cast<std::uint8_t>((word >> 3) & 0xF8),
          static_cast<std::uint8_t>((word << 2) & 0xF8)};
}

}  // namespace pixmill
