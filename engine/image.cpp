#include "engine/image.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <cstring>

#include "engine/allocate.h"
#include "engine/checked_size.h"
#include "engine/file_util.h"
#include "engine/report.h"
#include "engine/temp_registry.h"
#include "platform/thread_slot.h"

namespace pixmill {

namespace {

// A name picked by MakeTempFileName can be taken by someone else before we
// create it; we then ask again, which yields the next free number.
constexpr int kCreateAttempts = 64;

std::atomic<std::uint32_t> imageByteLimit{0};

// Stores a worker keeps between pictures: enough for a picture and its copy
// at another depth, the most any conversion holds at once. A fixed array, so
// that keeping a store (in a destructor, also while an exception unwinds)
// never allocates.
constexpr std::size_t kKeptStores = 2;

struct KeptStore {
  platform::NativeFile file = platform::kNoFile;
  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  std::string path;
};

struct StorePool {
  int scopes = 0;
  std::array<KeptStore, kKeptStores> kept;
  std::size_t count = 0;

  KeptStore* begin() { return kept.data(); }
  KeptStore* end() { return kept.data() + count; }
  // Takes `store` out; the last one fills its place.
  void Remove(KeptStore* store) {
    if (store != &kept[count - 1]) *store = std::move(kept[count - 1]);
    kept[--count] = KeptStore{};
  }
};

platform::ThreadSlot<StorePool> storePools;

void Discard(KeptStore& store) {
  platform::UnmapView(store.data, store.size);
  // Once the process is ending, the exit clean-up has deleted the file
  // already, and the name may belong to someone else by now. Otherwise the
  // name goes while our lock still holds the file.
  RemoveRegisteredFile(store.path);
  platform::CloseFile(store.file);
}

// The kept store that serves `size` with the least work: the smallest one
// that holds it, else the largest (which grows least).
KeptStore* BestFit(StorePool& pool, std::uint32_t size) {
  KeptStore* best = nullptr;
  for (KeptStore& k : pool) {
    const bool fits = k.size >= size;
    if (!best || (fits && (best->size < size || k.size < best->size)) ||
        (!fits && best->size < size && k.size > best->size))
      best = &k;
  }
  return best;
}

std::uint32_t BytesPerPixel(std::uint32_t depth) {
  switch (depth) {
    case 8: return 1;
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
  }
}

}  // namespace

void SetImageByteLimit(std::uint32_t limit) { imageByteLimit.store(limit); }

// ---- StoreReuseScope -------------------------------------------------------

// Without memory for a pool the thread keeps no stores.
StoreReuseScope::StoreReuseScope() {
  if (StorePool* pool = storePools.Get()) ++pool->scopes;
}

StoreReuseScope::~StoreReuseScope() {
  StorePool* pool = storePools.Find();
  if (!pool || pool->scopes == 0 || --pool->scopes > 0) return;
  while (pool->count > 0) {
    Discard(*pool->begin());
    pool->Remove(pool->begin());
  }
}

// ---- Palette ---------------------------------------------------------------

int Palette::Allocate(std::uint32_t n) {
  Free();
  if (n == 0) return 1;
  entries_ = AllocateArray<PaletteEntry>(n);
  if (!entries_) return 0;
  count_ = n;
  return 1;
}

void Palette::Free() {
  entries_.reset();
  count_ = 0;
}

// ---- PixelStore ------------------------------------------------------------

namespace {

std::mutex storeFailureMutex;
std::optional<StoreFailure> lastStoreFailure;  // guarded by storeFailureMutex

// Also the conversion's reason: the cause of the system error, the folder
// and the system's words.
void NoteStoreFailure(std::string reason, FailureCause cause) {
  const std::string folder = platform::TempFolder();
  RefineFailure(cause, "cannot make pixel stores in the temporary folder '" + folder + "': " + reason);
  std::lock_guard lock(storeFailureMutex);
  lastStoreFailure = StoreFailure{folder, std::move(reason)};
}

void NoteStoreSystemFailure() {
  // Memory or address space running out as a store is mapped is no fault of
  // the folder: the file fails for want of memory, as an allocation would.
  if (platform::LastErrorNumber() == ENOMEM) return RefineFailure(FailureCause::Other, "out of memory");
  const FailureCause cause = CauseOfError(platform::LastErrorNumber());
  NoteStoreFailure(platform::LastErrorText(), cause);
}

}  // namespace

std::optional<StoreFailure> TakeStoreFailure() {
  std::lock_guard lock(storeFailureMutex);
  auto failure = std::move(lastStoreFailure);
  lastStoreFailure.reset();
  return failure;
}

int PixelStore::Create(std::uint32_t size, const std::string& prefix) {
  Close(0);
  if (size == 0) {
    Close(1);
    return 0;
  }
  if (prefix.empty()) return 0;
  if (prefix == TempFilePrefix && TakeKept(size)) return 1;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    auto name = MakeTempFileName(prefix);
    if (!name) return NoteStoreFailure("no such folder or no free name", FailureCause::Other), 0;
    const auto created = CreateRegisteredFile(*name, file_, /*ownerOnly=*/true);
    if (created == platform::CreateResult::NameTaken) continue;
    if (created == platform::CreateResult::Failed) return NoteStoreSystemFailure(), 0;
    // Moved, not copied: a copy could run out of memory with the file made
    // and its name nowhere to be removed by.
    path_ = std::move(*name);
    keepable_ = prefix == TempFilePrefix;
    data_ = platform::MapWholeFile(file_, size);
    if (!data_) {
      NoteStoreSystemFailure();
      Close(1);
      return 0;
    }
    size_ = size;
    return 1;
  }
  return 0;
}

// Hands this store a kept file, resized to `size` and cleared. A kept file
// that cannot be resized is deleted, and the caller makes a new one.
bool PixelStore::TakeKept(std::uint32_t size) {
  StorePool* pool = storePools.Find();
  KeptStore* best = pool ? BestFit(*pool, size) : nullptr;
  if (!best) return false;
  KeptStore store = std::move(*best);
  pool->Remove(best);
  std::uint8_t* view = platform::ResizeMappedFile(store.file, store.data, store.size, size);
  if (!view) {
    store.data = nullptr;
    Discard(store);
    return false;
  }
  // A new store reads as zeros; bytes past the old size are zero already.
  std::memset(view, 0, std::min(size, store.size));
  file_ = store.file;
  data_ = view;
  path_ = std::move(store.path);
  keepable_ = true;
  size_ = size;
  return true;
}

// Moves this store into the pool of its thread, replacing the smallest kept
// one when the pool is full. False when there is no pool or this store is
// the smallest.
bool PixelStore::Keep() {
  StorePool* kept = storePools.Find();
  if (!kept) return false;
  StorePool& pool = *kept;
  if (pool.scopes == 0 || !keepable_ || !data_ || path_.empty()) return false;
  if (pool.count == kKeptStores) {
    KeptStore* smallest = std::min_element(
        pool.begin(), pool.end(), [](const KeptStore& a, const KeptStore& b) { return a.size < b.size; });
    if (smallest->size >= size_) return false;
    Discard(*smallest);
    pool.Remove(smallest);
  }
  pool.kept[pool.count++] = KeptStore{file_, data_, size_, std::move(path_)};
  file_ = platform::kNoFile;
  data_ = nullptr;
  path_.clear();
  keepable_ = false;
  size_ = 0;
  return true;
}

int PixelStore::Close(int deleteFile) {
  if (deleteFile == 1 && Keep()) return 1;
  platform::UnmapView(data_, size_);
  if (deleteFile == 1 && !path_.empty()) {
    // Straight to the system: this runs in destructors, also while an
    // exception unwinds, and an existence test would allocate. The name
    // goes while our lock still holds the file.
    RemoveRegisteredFile(path_);
  }
  platform::CloseFile(file_);
  data_ = nullptr;
  path_.clear();
  keepable_ = false;
  size_ = 0;
  return 1;
}

void PixelStore::Flush(const std::uint8_t* address, std::uint32_t bytes) {
  if (!data_) return;
  if (bytes == 0) {
    platform::FlushView(data_, size_);
  } else {
    platform::FlushView(const_cast<std::uint8_t*>(address), bytes);
  }
}

// ---- Image -----------------------------------------------------------------

std::int32_t Image::RowBytes() const {
  return static_cast<std::int32_t>(BytesPerPixel(depth_)) * width_;
}

int Image::Release() {
  store_.Close(1);
  palette_.Free();
  metadata_.Clear();
  width_ = height_ = colorCount_ = 0;
  depth_ = 0;
  pixels_ = nullptr;
  return 1;
}

int Image::Create(std::int32_t width, std::int32_t height, std::uint32_t depth,
                  std::int32_t colorCount) {
  Release();
  const std::uint32_t bpp = BytesPerPixel(depth);
  if (width < 1 || height < 1 || bpp == 0 || (depth == 8 && colorCount < 0)) return 0;
  const auto size = CheckedProduct32(static_cast<std::uint32_t>(width),
                                     static_cast<std::uint32_t>(height), bpp);
  // RowBytes is signed 32-bit as well.
  const auto rowBytes = CheckedProduct64(static_cast<std::uint32_t>(width), bpp);
  if (!size || !rowBytes || *rowBytes > 0x7FFFFFFFu) return 0;
  const std::uint32_t limit = imageByteLimit.load();
  if (limit != 0 && *size > limit) return 0;
  if (store_.Create(*size, TempFilePrefix) != 1) {
    Release();
    return 0;
  }
  const std::int32_t count = depth == 8 ? colorCount : 0;
  if (count > 0 && palette_.Allocate(static_cast<std::uint32_t>(count)) != 1) {
    Release();
    return 0;
  }
  pixels_ = store_.Data();
  width_ = width;
  height_ = height;
  depth_ = depth;
  colorCount_ = count;
  return 1;
}

int Image::CopyFrom(const Image& source) {
  if (&source == this) return source.width_ >= 1 && source.height_ >= 1 ? 1 : 0;
  if (source.width_ < 1 || source.height_ < 1) return 0;
  if (Create(source.width_, source.height_, source.depth_, source.colorCount_) != 1) return 0;
  std::memcpy(pixels_, source.pixels_, PixelBytes());
  // The palette entries come along, so a copied palette image never shows
  // undefined colours.
  if (colorCount_ > 0 && source.palette_.Count() == palette_.Count())
    std::memcpy(palette_.Entries(), source.palette_.Entries(),
                sizeof(PaletteEntry) * palette_.Count());
  Flush();
  return 1;
}

namespace {

// Reads one row of any source form as R, G, B triples into `rgb`.
void RowAsRgb(const Image& image, std::int32_t y, std::uint8_t* rgb) {
  const std::uint8_t* src = image.Row(y);
  const std::int32_t w = image.Width();
  switch (image.Depth()) {
    case 8:
      if (image.ColorCount() == 0) {
        for (std::int32_t x = 0; x < w; ++x, rgb += 3) rgb[0] = rgb[1] = rgb[2] = src[x];
      } else {
        const PaletteEntry* pal = image.Palette();
        const std::uint32_t count = image.PaletteCount();
        for (std::int32_t x = 0; x < w; ++x, rgb += 3) {
          // An index past the palette has no colour of its own: black.
          if (src[x] < count) {
            rgb[0] = pal[src[x]].red;
            rgb[1] = pal[src[x]].green;
            rgb[2] = pal[src[x]].blue;
          } else {
            rgb[0] = rgb[1] = rgb[2] = 0;
          }
        }
      }
      break;
    case 16:
      for (std::int32_t x = 0; x < w; ++x, rgb += 3) {
        const auto word = static_cast<std::uint16_t>(src[2 * x] | (src[2 * x + 1] << 8));
        const Rgb c = Unpack16(word);
        rgb[0] = c.r;
        rgb[1] = c.g;
        rgb[2] = c.b;
      }
      break;
    case 24:
      std::memcpy(rgb, src, static_cast<std::size_t>(w) * 3);
      break;
    case 32:
      for (std::int32_t x = 0; x < w; ++x, rgb += 3, src += 4) {
        rgb[0] = src[1];
        rgb[1] = src[2];
        rgb[2] = src[3];
      }
      break;
  }
}

// GrayLevel of `count` R, G, B triples. The compiler vectorises this only
// with the byte shuffles of AVX2, so a clone for such processors is picked
// at load time (where the loader can pick: not on Windows).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__) && !defined(_WIN32)
__attribute__((target_clones("default", "avx2")))
#endif
void RgbRowToGray(const std::uint8_t* __restrict rgb, std::uint8_t* __restrict gray,
                  std::int32_t count) {
  for (std::int32_t x = 0; x < count; ++x, rgb += 3) gray[x] = GrayLevel(rgb[0], rgb[1], rgb[2]);
}

}  // namespace

int Image::ConvertDepth(Image& target, std::uint32_t depth, std::int32_t colorCount) const {
  if (width_ < 1 || height_ < 1 || &target == this) return 0;
  if (target.Create(width_, height_, depth, colorCount) != 1) return 0;
  const bool toRgb = depth == 24;
  const bool toGray = depth == 8 && target.ColorCount() == 0;
  if ((toRgb && depth_ == 24) || (toGray && depth_ == 8 && colorCount_ == 0))
    return target.CopyFrom(*this);
  if (BytesPerPixel(depth_) == 0 || (!toRgb && !toGray)) return 0;

  if (toRgb) {
    for (std::int32_t y = 0; y < height_; ++y) RowAsRgb(*this, y, target.Row(y));
  } else if (depth_ == 24) {
    for (std::int32_t y = 0; y < height_; ++y) RgbRowToGray(Row(y), target.Row(y), width_);
  } else {
    // One row of RGB scratch, then the gray weights.
    const auto rgb = AllocateUninitialized<std::uint8_t>(static_cast<std::size_t>(width_) * 3);
    if (!rgb) return 0;
    for (std::int32_t y = 0; y < height_; ++y) {
      RowAsRgb(*this, y, rgb.get());
      RgbRowToGray(rgb.get(), target.Row(y), width_);
    }
  }
  target.Flush();
  return 1;
}

const Image* AtWriterDepth(const Image& image, std::uint32_t depth, Image& converted) {
  if (image.Depth() == depth && image.ColorCount() == 0) return &image;
  return image.ConvertDepth(converted, depth, 0) == 1 ? &converted : nullptr;
}

}  // namespace pixmill
