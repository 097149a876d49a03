#include "codecs/tiff_exif.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "codecs/exif.h"

namespace pixmill {

namespace {

bool IsReal(TIFFDataType type) {
  return type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT ||
         type == TIFF_DOUBLE;
}

// Whether `number` is a value of the type: a whole number in its range for
// an integer, one libtiff can turn into a fraction for a rational. What
// fails this is left out with its tag, never cast.
bool Fits(TIFFDataType type, double number) {
  switch (type) {
    case TIFF_BYTE: return ExactInteger<std::uint8_t>(number).has_value();
    case TIFF_SBYTE: return ExactInteger<std::int8_t>(number).has_value();
    case TIFF_SHORT: return ExactInteger<std::uint16_t>(number).has_value();
    case TIFF_SSHORT: return ExactInteger<std::int16_t>(number).has_value();
    case TIFF_LONG:
    case TIFF_IFD: return ExactInteger<std::uint32_t>(number).has_value();
    case TIFF_SLONG: return ExactInteger<std::int32_t>(number).has_value();
    case TIFF_LONG8:
    case TIFF_IFD8: return ExactInteger<std::uint64_t>(number).has_value();
    case TIFF_SLONG8: return ExactInteger<std::int64_t>(number).has_value();
    case TIFF_RATIONAL: return number >= 0 && number <= 4294967295.0;
    case TIFF_SRATIONAL: return std::fabs(number) <= 2147483647.0;
    case TIFF_FLOAT: return std::fabs(number) <= std::numeric_limits<float>::max();
    case TIFF_DOUBLE: return std::isfinite(number);
    default: return false;
  }
}

bool IsSigned(TIFFDataType type) {
  return type == TIFF_SBYTE || type == TIFF_SSHORT || type == TIFF_SLONG || type == TIFF_SLONG8;
}

template <typename T>
void Put(std::uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

template <typename Signed, typename Unsigned>
void PutInteger(std::uint8_t* at, bool sign, double number) {
  if (sign)
    Put(at, static_cast<Signed>(number));
  else
    Put(at, static_cast<Unsigned>(number));
}

// One value that Fits the type, `size` bytes as libtiff keeps it.
void Store(std::uint8_t* at, TIFFDataType type, int size, double number) {
  if (IsReal(type) && size == 4) return Put(at, static_cast<float>(number));
  if (IsReal(type)) return Put(at, number);
  const bool sign = IsSigned(type);
  switch (size) {
    case 1: return PutInteger<std::int8_t, std::uint8_t>(at, sign, number);
    case 2: return PutInteger<std::int16_t, std::uint16_t>(at, sign, number);
    case 4: return PutInteger<std::int32_t, std::uint32_t>(at, sign, number);
    default: return PutInteger<std::int64_t, std::uint64_t>(at, sign, number);
  }
}

// The size libtiff keeps an integer of the type in.
int IntegerSize(TIFFDataType type) {
  switch (type) {
    case TIFF_BYTE:
    case TIFF_SBYTE: return 1;
    case TIFF_SHORT:
    case TIFF_SSHORT: return 2;
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_IFD: return 4;
    default: return 8;
  }
}

// The values as libtiff stores them for the field: `size` bytes each, an
// integer, a float or a double by the field's type; nothing when one of
// them does not fit it.
std::optional<std::vector<std::uint8_t>> Packed(const ExifField& value, TIFFDataType type,
                                                int size) {
  const bool sizeAgrees = IsReal(type) ? (size == 4 || size == 8) : size == IntegerSize(type);
  if (!sizeAgrees) return std::nullopt;
  std::vector<std::uint8_t> packed(value.numbers.size() * static_cast<std::size_t>(size));
  std::uint8_t* at = packed.data();
  for (double number : value.numbers) {
    if (!Fits(type, number)) return std::nullopt;
    Store(at, type, size, number);
    at += size;
  }
  return packed;
}

// One scalar, passed as the variadic TIFFSetField reads it for the type.
void SetScalar(TIFF* tif, std::uint32_t tag, TIFFDataType type, double number) {
  if (!Fits(type, number)) return;
  switch (type) {
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT:
    case TIFF_DOUBLE: TIFFSetField(tif, tag, number); break;
    case TIFF_LONG8:
    case TIFF_IFD8: TIFFSetField(tif, tag, static_cast<std::uint64_t>(number)); break;
    case TIFF_SLONG8: TIFFSetField(tif, tag, static_cast<std::int64_t>(number)); break;
    case TIFF_LONG:
    case TIFF_IFD: TIFFSetField(tif, tag, static_cast<std::uint32_t>(number)); break;
    case TIFF_SLONG: TIFFSetField(tif, tag, static_cast<std::int32_t>(number)); break;
    default: TIFFSetField(tif, tag, static_cast<int>(number)); break;  // bytes and shorts
  }
}

void SetField(TIFF* tif, const ExifField& value) {
  const TIFFField* field = TIFFFindField(tif, value.tag, TIFF_ANY);
  if (!field) return;
  const TIFFDataType type = TIFFFieldDataType(field);
  const int size = TIFFFieldSetGetSize(field);
  const bool passCount = TIFFFieldPassCount(field) != 0;
  const int writeCount = TIFFFieldWriteCount(field);
  if (size == 0) return;

  if (type == TIFF_ASCII) {
    if (!value.text) return;
    if (passCount)
      TIFFSetField(tif, value.tag, static_cast<std::uint32_t>(value.bytes.size() + 1),
                   value.bytes.c_str());
    else
      TIFFSetField(tif, value.tag, value.bytes.c_str());
    return;
  }
  // Bytes go to fields of byte-sized values only; numbers to the others.
  const bool byteField = type == TIFF_BYTE || type == TIFF_SBYTE || type == TIFF_UNDEFINED;
  if (value.text || value.raw != byteField) return;
  std::vector<std::uint8_t> packed;
  std::size_t count = 0;
  if (value.raw) {
    packed.assign(value.bytes.begin(), value.bytes.end());
    count = packed.size();
  } else {
    std::optional<std::vector<std::uint8_t>> numbers = Packed(value, type, size);
    if (!numbers) return;
    packed = std::move(*numbers);
    count = value.numbers.size();
  }
  if (count == 0 || count > 0xFFFF) return;
  if (passCount) {
    if (writeCount == TIFF_VARIABLE2)
      TIFFSetField(tif, value.tag, static_cast<std::uint32_t>(count), packed.data());
    else
      TIFFSetField(tif, value.tag, static_cast<int>(count), packed.data());
  } else if (writeCount == 1 && count == 1) {
    if (value.raw)
      TIFFSetField(tif, value.tag, static_cast<int>(packed[0]));
    else
      SetScalar(tif, value.tag, type, value.numbers[0]);
  } else if (writeCount > 1 && count == static_cast<std::size_t>(writeCount)) {
    TIFFSetField(tif, value.tag, packed.data());
  }
}

// Returns the file offset of the written directory, or 0 when there was nothing to write or a step
// failed.
std::uint64_t WriteDirectory(TIFF* tif, const std::vector<ExifField>& fields, bool gps) {
  if (fields.empty()) return 0;
  // Creating a directory only resets the fields: the values of the one
  // before are freed first.
  TIFFFreeDirectory(tif);
  // The create calls return 0 on success, unlike the write below, which returns 1.
  if ((gps ? TIFFCreateGPSDirectory(tif) : TIFFCreateEXIFDirectory(tif)) != 0) return 0;
  for (const ExifField& field : fields) SetField(tif, field);
  std::uint64_t offset = 0;
  return TIFFWriteCustomDirectory(tif, &offset) == 1 ? offset : 0;
}

// The image directory's tags that EXIF's first directory also holds.
constexpr std::uint32_t kMainTexts[] = {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE, TIFFTAG_MODEL,
                                        TIFFTAG_SOFTWARE, TIFFTAG_DATETIME, TIFFTAG_ARTIST,
                                        TIFFTAG_COPYRIGHT};

// Must run while the image directory is still current, before an EXIF or GPS directory is loaded.
// Missing and empty texts are skipped.
std::vector<ExifField> MainTexts(TIFF* tif) {
  std::vector<ExifField> fields;
  for (std::uint32_t tag : kMainTexts) {
    const char* text = nullptr;
    if (TIFFGetField(tif, tag, &text) != 1 || !text || !*text) continue;
    ExifField field;
    field.tag = static_cast<std::uint16_t>(tag);
    field.format = TIFF_ASCII;
    field.text = true;
    field.bytes = text;
    fields.push_back(std::move(field));
  }
  return fields;
}

// One value as a double; nothing for an 8-byte integer beyond what a
// double holds exactly (no EXIF field could take it anyway).
std::optional<double> Element(const void* values, std::size_t i, TIFFDataType type, int size) {
  const auto* at = static_cast<const std::uint8_t*>(values) + i * static_cast<std::size_t>(size);
  if (IsReal(type) && size == 4) {
    float f;
    std::memcpy(&f, at, 4);
    return f;
  }
  if (IsReal(type)) {
    double d;
    std::memcpy(&d, at, 8);
    return d;
  }
  const bool sign = IsSigned(type);
  constexpr std::int64_t kExact = std::int64_t{1} << 53;  // every integer up to it is a double
  switch (size) {
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, at, 2);
      return sign ? static_cast<std::int16_t>(v) : v;
    }
    case 4: {
      std::uint32_t v;
      std::memcpy(&v, at, 4);
      // Not `sign ? int32 : v`: that would make the signed value unsigned again.
      if (sign) return static_cast<std::int32_t>(v);
      return v;
    }
    case 8: {
      std::uint64_t v;
      std::memcpy(&v, at, 8);
      if (sign) {
        const auto s = static_cast<std::int64_t>(v);
        if (s < -kExact || s > kExact) return std::nullopt;
        return static_cast<double>(s);
      }
      if (v > static_cast<std::uint64_t>(kExact)) return std::nullopt;
      return static_cast<double>(v);
    }
    default: return std::nullopt;
  }
}

// The EXIF type a libtiff field's values are stored as again.
std::uint16_t ExifFormatOf(TIFFDataType type) {
  switch (type) {
    case TIFF_FLOAT:
    case TIFF_DOUBLE: return TIFF_RATIONAL;
    case TIFF_LONG8:
    case TIFF_IFD:
    case TIFF_IFD8: return TIFF_LONG;
    case TIFF_SLONG8: return TIFF_SLONG;
    default: return static_cast<std::uint16_t>(type);
  }
}

// The values of one custom tag, fetched as TIFFGetField hands them out for
// its field's kind: a count and an array, an array of a fixed count, or one
// value.
bool ReadField(TIFF* tif, std::uint32_t tag, ExifField& out) {
  const TIFFField* field = TIFFFieldWithTag(tif, tag);
  if (!field || tag > 0xFFFF) return false;
  const TIFFDataType type = TIFFFieldDataType(field);
  const int size = TIFFFieldSetGetSize(field);
  const int readCount = TIFFFieldReadCount(field);
  out.tag = static_cast<std::uint16_t>(tag);
  out.format = ExifFormatOf(type);
  const void* values = nullptr;
  std::uint32_t count = 0;
  alignas(8) std::uint8_t scalar[8] = {};
  if (TIFFFieldPassCount(field)) {
    if (readCount == TIFF_VARIABLE2) {
      if (TIFFGetField(tif, tag, &count, &values) != 1) return false;
    } else {
      std::uint16_t shortCount = 0;
      if (TIFFGetField(tif, tag, &shortCount, &values) != 1) return false;
      count = shortCount;
    }
  } else if (type == TIFF_ASCII || readCount > 1) {
    if (TIFFGetField(tif, tag, &values) != 1 || !values) return false;
    count = type == TIFF_ASCII ? static_cast<std::uint32_t>(std::strlen(static_cast<const char*>(values)))
                               : static_cast<std::uint32_t>(readCount);
  } else if (readCount == 1 && size > 0 && size <= 8) {
    if (TIFFGetField(tif, tag, scalar) != 1) return false;
    values = scalar;
    count = 1;
  } else {
    return false;
  }
  if (!values || count == 0 || count > 0xFFFF) return false;
  if (type == TIFF_ASCII) {
    out.text = true;
    const auto* text = static_cast<const char*>(values);
    out.bytes.assign(text, strnlen(text, count));
  } else if (type == TIFF_BYTE || type == TIFF_SBYTE || type == TIFF_UNDEFINED) {
    out.raw = true;
    out.bytes.assign(static_cast<const char*>(values), count);
  } else {
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::optional<double> number = Element(values, i, type, size);
      if (!number) return false;
      out.numbers.push_back(*number);
    }
  }
  return true;
}

std::vector<ExifField> CustomFields(TIFF* tif) {
  std::vector<ExifField> fields;
  const int count = TIFFGetTagListCount(tif);
  for (int i = 0; i < count; ++i) {
    // A fresh field each turn, since ReadField appends to numbers and may fill in tag and format
    // before it fails.
    ExifField field;
    if (ReadField(tif, TIFFGetTagListEntry(tif, i), field)) fields.push_back(std::move(field));
  }
  return fields;
}

}  // namespace

// Leaves the handle on the last directory it loaded, so a caller that still needs the image
// directory must select it again.
std::vector<std::uint8_t> ReadExifOfTiff(TIFF* tif) {
  const std::vector<ExifField> main = MainTexts(tif);
  // A missing tag leaves its offset at 0, which stands for no directory. Both are fetched before
  // the first load replaces the image directory that holds them.
  std::uint64_t exifOffset = 0, gpsOffset = 0;
  TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifOffset);
  TIFFGetField(tif, TIFFTAG_GPSIFD, &gpsOffset);
  std::vector<ExifField> exif, gps;
  if (exifOffset && TIFFReadEXIFDirectory(tif, exifOffset) == 1) exif = CustomFields(tif);
  if (gpsOffset && TIFFReadGPSDirectory(tif, gpsOffset) == 1) gps = CustomFields(tif);
  return ExifFromFields(main, exif, gps);
}

// Call before setting the image's own tags, because the current directory's fields are freed on
// the way. If one directory fails, its offset is 0 and the other is still tried.
ExifDirectoryOffsets WriteExifDirectories(TIFF* tif, const std::vector<std::uint8_t>& exif) {
  ExifDirectoryOffsets offsets;
  if (exif.empty()) return offsets;
  const auto exifFields = ExifFieldsOf(exif, ExifDirectory::Exif);
  const auto gpsFields = ExifFieldsOf(exif, ExifDirectory::Gps);
  if (exifFields.empty() && gpsFields.empty()) return offsets;
  offsets.exif = WriteDirectory(tif, exifFields, false);
  offsets.gps = WriteDirectory(tif, gpsFields, true);
  // Starts an empty image directory; otherwise the tags set next would land among the fields of
  // the directory just written.
  TIFFFreeDirectory(tif);
  TIFFCreateDirectory(tif);
  return offsets;
}

// Call once the image directory is current again, after WriteExifDirectories. A zero offset sets
// no tag, as it would point at the file header instead of a directory.
void SetExifPointers(TIFF* tif, const ExifDirectoryOffsets& offsets) {
  if (offsets.exif) TIFFSetField(tif, TIFFTAG_EXIFIFD, offsets.exif);
  if (offsets.gps) TIFFSetField(tif, TIFFTAG_GPSIFD, offsets.gps);
}

}  // namespace pixmill
