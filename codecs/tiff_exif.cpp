#include "codecs/tiff_exif.h"

#include <cstring>

#include "codecs/exif.h"

namespace pixmill {

namespace {

// The values as libtiff stores them for the field: `size` bytes each, an
// integer, a float or a double by the field's type.
std::vector<std::uint8_t> Packed(const ExifField& value, TIFFDataType type, int size) {
  std::vector<std::uint8_t> packed;
  packed.resize(value.numbers.size() * static_cast<std::size_t>(size));
  std::uint8_t* at = packed.data();
  const bool real = type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT ||
                    type == TIFF_DOUBLE;
  for (double number : value.numbers) {
    if (real && size == 4) {
      const float f = static_cast<float>(number);
      std::memcpy(at, &f, 4);
    } else if (real) {
      std::memcpy(at, &number, 8);
    } else {
      const auto n = static_cast<std::int64_t>(number);
      if (size == 1) *at = static_cast<std::uint8_t>(n);
      if (size == 2) { const auto v = static_cast<std::uint16_t>(n); std::memcpy(at, &v, 2); }
      if (size == 4) { const auto v = static_cast<std::uint32_t>(n); std::memcpy(at, &v, 4); }
      if (size == 8) std::memcpy(at, &n, 8);
    }
    at += size;
  }
  return packed;
}

// One scalar, passed as the variadic TIFFSetField reads it for the type.
void SetScalar(TIFF* tif, std::uint32_t tag, TIFFDataType type, int size, double number) {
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
    default:
      if (size <= 2) TIFFSetField(tif, tag, static_cast<int>(number));
      break;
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
    packed = Packed(value, type, size);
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
      SetScalar(tif, value.tag, type, size, value.numbers[0]);
  } else if (writeCount > 1 && count == static_cast<std::size_t>(writeCount)) {
    TIFFSetField(tif, value.tag, packed.data());
  }
}

std::uint64_t WriteDirectory(TIFF* tif, const std::vector<ExifField>& fields, bool gps) {
  if (fields.empty()) return 0;
  if ((gps ? TIFFCreateGPSDirectory(tif) : TIFFCreateEXIFDirectory(tif)) != 0) return 0;
  for (const ExifField& field : fields) SetField(tif, field);
  std::uint64_t offset = 0;
  return TIFFWriteCustomDirectory(tif, &offset) == 1 ? offset : 0;
}

}  // namespace

ExifDirectoryOffsets WriteExifDirectories(TIFF* tif, const std::vector<std::uint8_t>& exif) {
  ExifDirectoryOffsets offsets;
  if (exif.empty()) return offsets;
  const auto exifFields = ExifFieldsOf(exif, ExifDirectory::Exif);
  const auto gpsFields = ExifFieldsOf(exif, ExifDirectory::Gps);
  if (exifFields.empty() && gpsFields.empty()) return offsets;
  offsets.exif = WriteDirectory(tif, exifFields, false);
  offsets.gps = WriteDirectory(tif, gpsFields, true);
  TIFFCreateDirectory(tif);
  return offsets;
}

void SetExifPointers(TIFF* tif, const ExifDirectoryOffsets& offsets) {
  if (offsets.exif) TIFFSetField(tif, TIFFTAG_EXIFIFD, offsets.exif);
  if (offsets.gps) TIFFSetField(tif, TIFFTAG_GPSIFD, offsets.gps);
}

}  // namespace pixmill
