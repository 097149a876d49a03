#include "codecs/jpeg.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <new>

// After <cstdio> and <cstddef>: jpeglib.h uses FILE and size_t without
// including their headers.
#include <jpeglib.h>

#include "engine/checked_size.h"
#include "engine/file_util.h"
#include "codecs/loader.h"

namespace pixmill {

namespace {

// Errors inside libjpeg come back to the operation that made the library
// call through a long jump, as in the library's own examples. Every frame
// between setjmp and the library is either C or free of objects with
// destructors, and all state that must survive the jump lives in the codec,
// not in locals of the jumping function.
struct ErrorTrap {
  jpeg_error_mgr manager;  // first member: the library hands back &manager
  std::jmp_buf recovery;
};

[[noreturn]] void JumpToRecoveryPoint(j_common_ptr cinfo) {
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);  // formatted, then dropped
  std::longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->recovery, 1);
}

// Warnings (corrupt data, premature end of file) stay non-fatal; only their
// printing goes.
void DropMessage(j_common_ptr) {}

jpeg_error_mgr* Arm(ErrorTrap& trap) {
  jpeg_std_error(&trap.manager);
  trap.manager.error_exit = JumpToRecoveryPoint;
  trap.manager.output_message = DropMessage;
  return &trap.manager;
}

// A hostile progressive file can repeat cheap scans over a large picture
// until decoding takes minutes; real files have a few dozen at most.
constexpr int kMaxScans = 500;

void LimitScans(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    cinfo->err->msg_code = 0;
    (*cinfo->err->error_exit)(cinfo);
  }
}

// How much a file of a given length may make us hold. A Huffman-coded file
// spends at least one bit per 8 × 8 block of each component (the DC code;
// a sequential file also needs an end-of-block code), which bounds both the
// decoded picture and libjpeg's whole-image coefficient buffers (128 bytes
// per block) at about 1 KiB per file byte; twice that leaves room for MCU
// padding and extreme sampling factors. Beyond it a file can only be
// truncated or forged, and the library would complete it from nothing, so
// such files get a fixed allowance (enough for a truncated photo of some 80
// megapixels) and no more: a few hundred bytes cannot ask for gigabytes.
constexpr std::uint64_t kBytesPerFileByte = 2048;
constexpr std::uint64_t kTruncationAllowance = 256ull << 20;

std::uint64_t HoldLimit(std::uint64_t fileLength) {
  constexpr std::uint64_t kCap = static_cast<std::uint64_t>(std::numeric_limits<long>::max());
  if (fileLength > (kCap - kTruncationAllowance) / kBytesPerFileByte) return kCap;
  return kTruncationAllowance + fileLength * kBytesPerFileByte;
}

// Decides between jpeg_read_header and jpeg_start_decompress, before the
// library sets up any buffer for the picture.
bool AcceptablePicture(const jpeg_decompress_struct& d, std::uint64_t fileLength) {
  if (d.output_width < 1 || d.output_height < 1) return false;
  // Four components (CMYK, YCCK) or two have no Image form.
  if (d.out_color_components != 1 && d.out_color_components != 3) return false;
  const auto bytes = CheckedProduct32(d.output_width, d.output_height,
                                      static_cast<std::uint64_t>(d.out_color_components));
  return bytes && *bytes <= HoldLimit(fileLength);
}

// Whole-image coefficient buffers are libjpeg's "virtual arrays", the only
// allocations that max_memory_to_use governs. This build has no backing
// store, so a buffer beyond the limit makes jpeg_start_decompress fail with
// an error instead of allocating it.
void LimitLibraryMemory(jpeg_decompress_struct& d, std::uint64_t fileLength) {
  d.mem->max_memory_to_use = static_cast<long>(HoldLimit(fileLength));
}

bool ValidWriteOptions(const Image* image, int quality, int smoothing) {
  return image && quality >= 1 && quality <= 100 && smoothing >= 0 && smoothing <= 100 &&
         image->Width() >= 1 && image->Height() >= 1;
}

}  // namespace

struct JpegCodec::State {
  Stream file;
  bool decompressSetUp = false;
  bool compressSetUp = false;
  jpeg_decompress_struct decompress{};
  jpeg_compress_struct compress{};
  jpeg_progress_mgr progress{};
  int quality = 0;
  std::string path;
  std::uint32_t bitsPerPixel = 0;
  bool colour = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Image* image = nullptr;
  Image converted;  // the writer's copy at its own depth, when one is needed
};

JpegCodec::JpegCodec() : state_(new (std::nothrow) State) {}

JpegCodec::~JpegCodec() {
  Close();
  delete state_;
}

int JpegCodec::Close() {
  if (!state_) return 1;
  State& s = *state_;
  s.file.reset();
  // Destruction only frees memory and raises no library error, so the error
  // manager of a finished operation is never called here.
  if (s.decompressSetUp)
    jpeg_destroy_decompress(&s.decompress);
  else if (s.compressSetUp)
    jpeg_destroy_compress(&s.compress);
  s.decompressSetUp = s.compressSetUp = false;
  s.decompress = {};
  s.compress = {};
  s.progress = {};
  s.quality = 0;
  s.path.clear();
  s.bitsPerPixel = 0;
  s.colour = false;
  s.width = s.height = 0;
  s.image = nullptr;
  s.converted.Release();
  return 1;
}

int JpegCodec::OpenRead(const std::string& path, Image* image) {
  Close();
  if (!state_ || !image) return 0;
  State& s = *state_;
  s.file = OpenStream(path, "rb");
  if (!s.file) return 0;
  std::FILE* const f = s.file.get();
  unsigned char marker[2] = {};
  if (std::fread(marker, 1, 2, f) != 2 || marker[0] != 0xFF || marker[1] != 0xD8) return Close(), 0;
  if (std::fseek(f, 0, SEEK_SET) != 0) return Close(), 0;
  const std::uint64_t fileLength = FileLength(f);

  ErrorTrap trap;
  s.decompress.err = Arm(trap);
  s.decompressSetUp = true;
  if (setjmp(trap.recovery) != 0) return Close(), 0;

  jpeg_create_decompress(&s.decompress);
  s.progress.progress_monitor = LimitScans;
  s.decompress.progress = &s.progress;
  jpeg_stdio_src(&s.decompress, f);
  jpeg_read_header(&s.decompress, TRUE);
  jpeg_calc_output_dimensions(&s.decompress);
  if (!AcceptablePicture(s.decompress, fileLength)) return Close(), 0;
  LimitLibraryMemory(s.decompress, fileLength);
  jpeg_start_decompress(&s.decompress);

  s.width = s.decompress.output_width;
  s.height = s.decompress.output_height;
  s.colour = s.decompress.out_color_components == 3;
  s.bitsPerPixel = s.colour ? 24 : 8;
  s.path = path;
  s.image = image;
  return 1;
}

int JpegCodec::ReadImage() {
  if (!state_ || !state_->decompressSetUp || !state_->image) return Close(), 0;
  State& s = *state_;
  ErrorTrap trap;
  s.decompress.err = Arm(trap);
  if (setjmp(trap.recovery) != 0) return Close(), 0;

  if (s.image->Create(static_cast<std::int32_t>(s.width), static_cast<std::int32_t>(s.height),
                      s.bitsPerPixel, 0) != 1)
    return Close(), 0;
  // RGB output is red, green, blue: the Image's own order, so rows go
  // straight from the library into the picture.
  while (s.decompress.output_scanline < s.decompress.output_height) {
    JSAMPROW row = s.image->Row(static_cast<std::int32_t>(s.decompress.output_scanline));
    if (jpeg_read_scanlines(&s.decompress, &row, 1) != 1) return Close(), 0;
  }
  // No jpeg_finish_decompress: whatever follows the last scan does not
  // matter, and Close destroys the object.
  Close();
  return 1;
}

// The rows the compressor is fed: the image itself when it is already in
// the file's form, else a converted copy held by the codec.
const Image* JpegCodec::RowsForWriting(const Image& image, bool colour) {
  State& s = *state_;
  if (colour) {
    if (image.Depth() == 24) return &image;
    return image.ConvertDepth(s.converted, 24, 0) == 1 ? &s.converted : nullptr;
  }
  if (image.Depth() == 8 && image.ColorCount() == 0) return &image;
  // Any depth, and a palette image through its palette, becomes gray levels.
  return image.ConvertDepth(s.converted, 8, 0) == 1 ? &s.converted : nullptr;
}

int JpegCodec::WriteJpeg(const std::string& path, Image* image, int quality, int colour,
                         bool optimize, int smoothing) {
  Close();
  if (!state_ || !ValidWriteOptions(image, quality, smoothing)) return 0;
  State& s = *state_;
  const bool threeComponents = colour == 1;

  ErrorTrap trap;
  s.compress.err = Arm(trap);
  s.compressSetUp = true;
  if (setjmp(trap.recovery) != 0) return Close(), 0;

  jpeg_create_compress(&s.compress);
  s.file = OpenStream(path, "wb");
  if (!s.file) return Close(), 0;
  jpeg_stdio_dest(&s.compress, s.file.get());
  s.compress.image_width = static_cast<JDIMENSION>(image->Width());
  s.compress.image_height = static_cast<JDIMENSION>(image->Height());
  s.compress.input_components = threeComponents ? 3 : 1;
  s.compress.in_color_space = threeComponents ? JCS_RGB : JCS_GRAYSCALE;
  s.bitsPerPixel = threeComponents ? 24 : 8;
  s.colour = threeComponents;
  s.path = path;
  s.image = image;
  s.quality = quality;

  jpeg_set_defaults(&s.compress);
  s.compress.optimize_coding = optimize ? TRUE : FALSE;
  s.compress.smoothing_factor = smoothing;
  jpeg_set_quality(&s.compress, quality, TRUE);
  jpeg_start_compress(&s.compress, TRUE);

  const Image* source = RowsForWriting(*image, threeComponents);
  if (!source) return Close(), 0;
  while (s.compress.next_scanline < s.compress.image_height) {
    JSAMPROW row = source->Row(static_cast<std::int32_t>(s.compress.next_scanline));
    if (jpeg_write_scanlines(&s.compress, &row, 1) != 1) return Close(), 0;
  }
  jpeg_finish_compress(&s.compress);

  const bool closed = FinishStream(s.file);
  Close();
  return closed ? 1 : 0;
}

ConvertStatus ConvertToJpeg(const char* source, const char* target, int grayscale, int quality,
                            int optimize, int smoothing) {
  if (!source || !target || quality < 1 || quality > 100 || smoothing < 0 || smoothing > 100)
    return BadArgument;
  const int colour = grayscale == 1 ? 0 : 1;
  return RunConversion(source, target, 0, [&](const std::string& path, Image& image) {
    JpegCodec writer;
    return writer.WriteJpeg(path, &image, quality, colour, optimize == 1, smoothing) == 1;
  });
}

}  // namespace pixmill
