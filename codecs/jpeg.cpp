#include "codecs/jpeg.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

// After <cstdio> and <cstddef>: jpeglib.h uses FILE and size_t without
// including their headers.
#include <jpeglib.h>
#include <jerror.h>

#include "codecs/exif.h"
#include "engine/allocate.h"
#include "engine/checked_size.h"
#include "engine/file_util.h"
#include "engine/report.h"
#include "engine/target_file.h"
#include "codecs/convert.h"

namespace pixmill {

namespace {

// Errors inside libjpeg come back to the operation that made the library
// call through a long jump, as in the library's own examples.
struct ErrorTrap {
  jpeg_error_mgr manager;  // first member: the library hands back &manager
  std::jmp_buf recovery;
  // The library's source completes a file that ends early with an end
  // marker (warning JWRN_JPEG_EOF). A scan that still needed data then runs
  // into that marker (JWRN_HIT_MARKER) and the rest of the picture comes
  // out gray: the file was cut short. One that lacks only its end marker
  // reaches the end with no scan missing anything.
  bool reachedEnd;
  bool cutShort;
  // Past the header, a corrupt-data warning means the library filled in
  // what it could not decode (or decoded garbage): the picture converts,
  // and the report says so. Before it, such bytes touch no pixel.
  bool inImageData;
  bool damaged;
};

// The warnings libjpeg gives for entropy-coded data it could not follow.
bool IsCorruptDataWarning(int code) {
  switch (code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL: return true;
    default: return false;
  }
}

[[noreturn]] void JumpToRecoveryPoint(j_common_ptr cinfo) {
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);  // formatted, then dropped
  std::longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->recovery, 1);
}

// Warnings (corrupt data, premature end of file) stay non-fatal; only their
// printing goes.
void DropMessage(j_common_ptr) {}

void NoteWarning(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) trap->reachedEnd = true;
  if (cinfo->err->msg_code == JWRN_HIT_MARKER && trap->reachedEnd) trap->cutShort = true;
  if (trap->inImageData && IsCorruptDataWarning(cinfo->err->msg_code)) trap->damaged = true;
  ++cinfo->err->num_warnings;
}

jpeg_error_mgr* Arm(ErrorTrap& trap) {
  jpeg_std_error(&trap.manager);
  trap.manager.error_exit = JumpToRecoveryPoint;
  trap.manager.output_message = DropMessage;
  trap.manager.emit_message = NoteWarning;
  trap.reachedEnd = trap.cutShort = trap.inImageData = trap.damaged = false;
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
  const auto earned = CheckedProduct64(fileLength, kBytesPerFileByte);
  if (!earned || *earned > kCap - kTruncationAllowance) return kCap;
  return kTruncationAllowance + *earned;
}

// The library takes every four-component file for CMYK or YCCK and turns
// YCCK into CMYK itself; two components have no meaning we could render.
bool IsCmyk(const jpeg_decompress_struct& d) {
  return d.out_color_space == JCS_CMYK && d.out_color_components == 4;
}

// Decides between jpeg_read_header and jpeg_start_decompress, before the
// library sets up any buffer for the picture.
bool AcceptablePicture(const jpeg_decompress_struct& d, std::uint64_t fileLength) {
  if (d.output_width < 1 || d.output_height < 1) return false;
  if (d.out_color_components != 1 && d.out_color_components != 3 && !IsCmyk(d)) return false;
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

// The rows the compressor is fed. Any depth, and a palette image through
// its palette, becomes gray levels for a gray file.
const Image* RowsForWriting(const Image& image, bool colour, Image& converted) {
  return AtWriterDepth(image, colour ? 24 : 8, converted);
}

// APP1 holds EXIF or XMP, APP2 the ICC profile in chunks; the library
// keeps them while it reads the header, bounded by the file's length.
constexpr int kExifMarker = JPEG_APP0 + 1;
constexpr int kIccMarker = JPEG_APP0 + 2;
constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL
constexpr std::uint8_t kExifSignature[] = {'E', 'x', 'i', 'f', 0, 0};
// A marker's payload holds at most 65533 bytes.
constexpr std::size_t kMaxMarkerBytes = 65533;

void KeepMetadataMarkers(j_decompress_ptr d) {
  jpeg_save_markers(d, kExifMarker, 0xFFFF);
  jpeg_save_markers(d, kIccMarker, 0xFFFF);
}

bool StartsWith(const jpeg_saved_marker_ptr marker, const void* signature, std::size_t size) {
  return marker->data_length >= size && std::memcmp(marker->data, signature, size) == 0;
}

// The first EXIF and the first (main) XMP packet; extended XMP is not kept.
void TakeMetadataMarkers(const jpeg_decompress_struct& d, ImageMetadata& metadata) {
  for (jpeg_saved_marker_ptr m = d.marker_list; m; m = m->next) {
    if (m->marker != kExifMarker) continue;
    if (metadata.exif.empty() && StartsWith(m, kExifSignature, sizeof kExifSignature)) {
      metadata.exif = WithoutExifHeader(m->data, m->data_length);
    } else if (metadata.xmp.empty() && StartsWith(m, kXmpSignature, sizeof kXmpSignature)) {
      metadata.xmp.assign(reinterpret_cast<const char*>(m->data) + sizeof kXmpSignature,
                          m->data_length - sizeof kXmpSignature);
    }
  }
  metadata.orientation = ExifOrientation(metadata.exif);
}

// Every libjpeg call that can raise an error runs inside one of the
// *Guarded helpers below. Each sets the recovery point for its own
// operation and holds only trivially destructible locals, so the jump back
// from the error manager never skips a destructor. The trap itself lives in
// the codec's state, beside the library object that points at it.

// Reads the header and starts decompression, refusing a picture the file
// is too short to hold before the library sets up any buffer for it.
bool StartDecompressGuarded(jpeg_decompress_struct* d, ErrorTrap* trap,
                            jpeg_progress_mgr* progress, std::FILE* file,
                            std::uint64_t fileLength) {
  if (setjmp(trap->recovery) != 0) return false;
  jpeg_create_decompress(d);
  progress->progress_monitor = LimitScans;
  d->progress = progress;
  jpeg_stdio_src(d, file);
  KeepMetadataMarkers(d);
  jpeg_read_header(d, TRUE);
  trap->inImageData = true;
  jpeg_calc_output_dimensions(d);
  if (!AcceptablePicture(*d, fileLength)) return false;
  LimitLibraryMemory(*d, fileLength);
  jpeg_start_decompress(d);
  return true;
}

// RGB output is red, green, blue: the Image's own order, so rows go
// straight from the library into the picture.
bool ReadRowsGuarded(jpeg_decompress_struct* d, ErrorTrap* trap, Image* image) {
  if (setjmp(trap->recovery) != 0) return false;
  while (d->output_scanline < d->output_height) {
    JSAMPROW row = image->Row(static_cast<std::int32_t>(d->output_scanline));
    if (jpeg_read_scanlines(d, &row, 1) != 1) return false;
  }
  return true;
}

// Reads on to the end marker after the last row. Zeroed or garbled data
// that the decoder got through too quickly shows only here, as bytes left
// before the marker; a file that lacks its end marker, or an error in what
// follows the picture, does not undo the rows read.
void FinishGuarded(jpeg_decompress_struct* d, ErrorTrap* trap) {
  if (setjmp(trap->recovery) != 0) return;
  jpeg_finish_decompress(d);
}

// The ICC profile from its APP2 chunks, in malloc'ed memory.
bool ReadIccGuarded(jpeg_decompress_struct* d, ErrorTrap* trap, JOCTET** data,
                    unsigned int* length) {
  if (setjmp(trap->recovery) != 0) return false;
  return jpeg_read_icc_profile(d, data, length) == TRUE;
}

// The profile and metadata the writer was given, after the JFIF marker.
// EXIF that does not fit in one marker is left out rather than cut.
bool WriteMetadataGuarded(jpeg_compress_struct* c, ErrorTrap* trap, const ImageMetadata* metadata,
                          bool threeComponents) {
  if (setjmp(trap->recovery) != 0) return false;
  const std::size_t exifBytes = sizeof kExifSignature + metadata->exif.size();
  if (!metadata->exif.empty() && exifBytes <= kMaxMarkerBytes) {
    jpeg_write_m_header(c, kExifMarker, static_cast<unsigned int>(exifBytes));
    for (std::uint8_t byte : kExifSignature) jpeg_write_m_byte(c, byte);
    for (std::uint8_t byte : metadata->exif) jpeg_write_m_byte(c, byte);
  }
  const std::size_t xmpBytes = sizeof kXmpSignature + metadata->xmp.size();
  if (!metadata->xmp.empty() && xmpBytes <= kMaxMarkerBytes) {
    jpeg_write_m_header(c, kExifMarker, static_cast<unsigned int>(xmpBytes));
    for (char byte : kXmpSignature) jpeg_write_m_byte(c, static_cast<unsigned char>(byte));
    for (char byte : metadata->xmp) jpeg_write_m_byte(c, static_cast<unsigned char>(byte));
  }
  const std::uint32_t space = ProfileColorSpace(metadata->icc);
  if (space == (threeComponents ? kProfileRgb : kProfileGray) && metadata->icc.size() <= 0xFFFFFFFFu)
    jpeg_write_icc_profile(c, metadata->icc.data(), static_cast<unsigned int>(metadata->icc.size()));
  return true;
}

// One CMYK row into RGB. Files with an Adobe marker (Photoshop's, and
// every CMYK or YCCK file the common tools write) store each ink inverted,
// 255 meaning none, so red = C × K / 255; others store the inks as they
// are, red = (255 − C)(255 − K) / 255.
void CmykToRgb(const JSAMPLE* cmyk, JDIMENSION width, bool inverted, std::uint8_t* rgb) {
  for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
    for (int i = 0; i < 3; ++i) {
      const unsigned ink = inverted ? cmyk[i] : 255u - cmyk[i];
      rgb[i] = static_cast<std::uint8_t>((ink * k + 127) / 255);
    }
  }
}

// As ReadRowsGuarded, through `cmykRow` (4 bytes a pixel) for a CMYK file.
bool ReadCmykRowsGuarded(jpeg_decompress_struct* d, ErrorTrap* trap, Image* image,
                         JSAMPLE* cmykRow, bool inverted) {
  if (setjmp(trap->recovery) != 0) return false;
  while (d->output_scanline < d->output_height) {
    const auto y = static_cast<std::int32_t>(d->output_scanline);
    if (jpeg_read_scanlines(d, &cmykRow, 1) != 1) return false;
    CmykToRgb(cmykRow, d->output_width, inverted, image->Row(y));
  }
  return true;
}

bool CreateCompressGuarded(jpeg_compress_struct* c, ErrorTrap* trap) {
  if (setjmp(trap->recovery) != 0) return false;
  jpeg_create_compress(c);
  return true;
}

struct CompressOptions {
  JDIMENSION width;
  JDIMENSION height;
  bool threeComponents;
  int quality;
  bool optimize;
  int smoothing;
};

// Sets the parameters and writes the file's header to `file`.
bool StartCompressGuarded(jpeg_compress_struct* c, ErrorTrap* trap, std::FILE* file,
                          const CompressOptions* options) {
  if (setjmp(trap->recovery) != 0) return false;
  jpeg_stdio_dest(c, file);
  c->image_width = options->width;
  c->image_height = options->height;
  c->input_components = options->threeComponents ? 3 : 1;
  c->in_color_space = options->threeComponents ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(c);
  c->optimize_coding = options->optimize ? TRUE : FALSE;
  c->smoothing_factor = options->smoothing;
  jpeg_set_quality(c, options->quality, TRUE);
  jpeg_start_compress(c, TRUE);
  return true;
}

bool WriteRowsGuarded(jpeg_compress_struct* c, ErrorTrap* trap, const Image* source) {
  if (setjmp(trap->recovery) != 0) return false;
  while (c->next_scanline < c->image_height) {
    JSAMPROW row = source->Row(static_cast<std::int32_t>(c->next_scanline));
    if (jpeg_write_scanlines(c, &row, 1) != 1) return false;
  }
  jpeg_finish_compress(c);
  return true;
}

// EXIF, XMP and the profile of the file being read.
void ReadMetadata(jpeg_decompress_struct& d, ErrorTrap& trap, ImageMetadata& metadata) {
  TakeMetadataMarkers(d, metadata);
  JOCTET* icc = nullptr;
  unsigned int length = 0;
  if (!ReadIccGuarded(&d, &trap, &icc, &length) || !icc) return;  // none, or not whole
  const std::unique_ptr<JOCTET, decltype(&std::free)> own(icc, &std::free);
  metadata.icc.assign(icc, icc + length);
}

}  // namespace

struct JpegCodec::State {
  Stream file;
  // The error manager of whichever library object is set up, and the
  // recovery point of the operation running on it.
  ErrorTrap trap{};
  bool decompressSetUp = false;
  bool compressSetUp = false;
  jpeg_decompress_struct decompress{};
  jpeg_compress_struct compress{};
  jpeg_progress_mgr progress{};
  int quality = 0;
  std::string path;
  std::uint32_t bitsPerPixel = 0;
  bool colour = false;
  bool cmyk = false;          // rows come as CMYK and are converted to RGB
  bool invertedCmyk = false;  // the Adobe convention (see CmykToRgb)
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Image* image = nullptr;
};

JpegCodec::JpegCodec() : state_(std::make_unique<State>()) {}

JpegCodec::~JpegCodec() { Close(); }

int JpegCodec::Close() {
  State& s = *state_;
  // Destruction only frees memory and raises no library error, so the error
  // manager of a finished operation is never called here.
  if (s.decompressSetUp)
    jpeg_destroy_decompress(&s.decompress);
  else if (s.compressSetUp)
    jpeg_destroy_compress(&s.compress);
  s = State{};
  return 1;
}

int JpegCodec::OpenRead(const SourceFile& source, Image* image) {
  Close();
  State& s = *state_;
  if (!image) return 0;
  s.file = OpenStream(source);
  if (!s.file) return 0;
  std::FILE* const f = s.file.get();
  unsigned char marker[2] = {};
  if (std::fread(marker, 1, 2, f) != 2 || marker[0] != 0xFF || marker[1] != 0xD8) return Close(), 0;
  if (!SeekTo(f, 0)) return Close(), 0;
  const std::uint64_t fileLength = FileLength(f);

  s.decompress.err = Arm(s.trap);
  s.decompressSetUp = true;
  if (!StartDecompressGuarded(&s.decompress, &s.trap, &s.progress, f, fileLength))
    return Close(), 0;
  s.width = s.decompress.output_width;
  s.height = s.decompress.output_height;
  s.cmyk = IsCmyk(s.decompress);
  s.invertedCmyk = s.cmyk && s.decompress.saw_Adobe_marker;
  s.colour = s.decompress.out_color_components == 3 || s.cmyk;
  s.bitsPerPixel = s.colour ? 24 : 8;
  s.path = source.Path();
  s.image = image;
  return 1;
}

int JpegCodec::ReadImage() {
  State& s = *state_;
  // A progressive file is read whole when decompression starts.
  if (!s.decompressSetUp || !s.image || s.trap.cutShort) return Close(), 0;
  if (s.image->Create(static_cast<std::int32_t>(s.width), static_cast<std::int32_t>(s.height),
                      s.bitsPerPixel, 0) != 1)
    return Close(), 0;
  ReadMetadata(s.decompress, s.trap, s.image->Metadata());
  std::unique_ptr<JSAMPLE[]> cmykRow;
  if (s.cmyk) {
    cmykRow = AllocateArray<JSAMPLE>(std::size_t{4} * s.width);
    if (!cmykRow) return Close(), 0;
  }
  // Rows past a cut are the library's gray, not the picture: the file is
  // unreadable, as a BMP cut short is.
  const bool rows =
      s.cmyk ? ReadCmykRowsGuarded(&s.decompress, &s.trap, s.image, cmykRow.get(), s.invertedCmyk)
             : ReadRowsGuarded(&s.decompress, &s.trap, s.image);
  if (rows && !s.trap.cutShort && !s.trap.damaged) FinishGuarded(&s.decompress, &s.trap);
  const bool read = rows && !s.trap.cutShort;
  if (read && s.trap.damaged) ReportNoteOf(NoteKind::DamagedJpegData, 0);
  Close();
  return read ? 1 : 0;
}

int JpegCodec::WriteJpeg(const std::string& path, Image* image, int quality, int colour,
                         bool optimize, int smoothing) {
  Close();
  if (!ValidWriteOptions(image, quality, smoothing)) return 0;
  State& s = *state_;
  const bool threeComponents = colour == 1;

  s.compress.err = Arm(s.trap);
  s.compressSetUp = true;
  if (!CreateCompressGuarded(&s.compress, &s.trap)) return Close(), 0;
  s.file = OpenOutputStream(path);
  if (!s.file) return Close(), 0;
  s.bitsPerPixel = threeComponents ? 24 : 8;
  s.colour = threeComponents;
  s.path = path;
  s.image = image;
  s.quality = quality;
  const CompressOptions options{static_cast<JDIMENSION>(image->Width()),
                                static_cast<JDIMENSION>(image->Height()),
                                threeComponents,
                                quality,
                                optimize,
                                smoothing};
  if (!StartCompressGuarded(&s.compress, &s.trap, s.file.get(), &options)) return Close(), 0;
  if (!image->Metadata().Empty() &&
      !WriteMetadataGuarded(&s.compress, &s.trap, &image->Metadata(), threeComponents))
    return Close(), 0;

  Image converted;  // the rows at the file's own depth, when the image has another
  const Image* source = RowsForWriting(*image, threeComponents, converted);
  if (!source || !WriteRowsGuarded(&s.compress, &s.trap, source)) return Close(), 0;
  const bool closed = FinishStream(s.file);
  Close();
  return closed ? 1 : 0;
}

ConvertStatus ConvertToJpeg(const char* source, const char* target, int grayscale, int quality,
                            int optimize, int smoothing) {
  WriterOptions options;
  options.grayscale = grayscale;
  options.quality = quality;
  options.optimize = optimize;
  options.smoothing = smoothing;
  return RunEntryPoint(source, target, options, &ConvertRequestToJpeg);
}

ConvertStatus ConvertRequestToJpeg(const ConversionRequest& request) {
  const WriterOptions& o = request.writer;
  if (o.quality < 1 || o.quality > 100 || o.smoothing < 0 || o.smoothing > 100) return BadArgument;
  const int colour = o.grayscale == 1 ? 0 : 1;
  return RunConversion(request, 0, OutputHolds::ProfileAndMetadata,
                       [&](const std::string& path, Image& image) {
    JpegCodec writer;
    return writer.WriteJpeg(path, &image, o.quality, colour, o.optimize == 1, o.smoothing) == 1;
  });
}

}  // namespace pixmill
