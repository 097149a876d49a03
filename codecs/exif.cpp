/*
 * Reads, edits and rebuilds EXIF blocks as trees held by libexif, with plain byte vectors going in
 * and out. Reading and editing start with Parse, whose handle owns the tree for the length of one
 * call, so entry pointers taken from it must not outlive that call. Numbers pass through doubles:
 * ReadNumbers takes them out of a block's byte order, and EncodeValues checks them against a field
 * type and puts them back. Editing finds out first what has to change and saves the tree only when
 * something does. Blocks are returned without the "Exif\0\0" header, and no state is kept between
 * calls.
 */
#include "codecs/exif.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace pixmill {

namespace {

constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

struct ExifDataUnref {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};
using ExifHandle = std::unique_ptr<ExifData, ExifDataUnref>;

// libexif reads a block only after the "Exif\0\0" header. Unknown tags are
// kept and nothing is "fixed" to the standard's liking: what the camera
// wrote goes out again.
ExifHandle Parse(const std::vector<std::uint8_t>& exif) {
  // Eight bytes are the size of a TIFF header, the least a block can start with. The upper limit
  // leaves room for the six bytes of kExifHeader: 0xFFFFFFF0 + 6 still fits the 32-bit length that
  // the load call takes.
  if (exif.size() < 8 || exif.size() > 0xFFFFFFF0u) return nullptr;
  ExifHandle data(exif_data_new());
  if (!data) return nullptr;
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  // A header already there is cut off before one is put in front, so libexif sees exactly one
  // whether or not the caller's bytes had it.
  std::vector<std::uint8_t> framed(kExifHeader, kExifHeader + sizeof kExifHeader);
  const auto body = WithoutExifHeader(exif.data(), exif.size());
  framed.insert(framed.end(), body.begin(), body.end());
  exif_data_load_data(data.get(), framed.data(), static_cast<unsigned>(framed.size()));
  // The load call returns no result, so success is judged by the tree: one entry in some directory
  // is enough. Callers can therefore treat null as a block with nothing in it.
  for (ExifContent* ifd : data->ifd)
    if (ifd && ifd->count > 0) return data;
  return nullptr;  // nothing parsed
}

// The first directory's Orientation, or null unless it is a SHORT with at least two bytes behind
// it. Callers read and overwrite those two bytes without a further check. The entry still belongs
// to the tree.
ExifEntry* OrientationEntry(ExifData* data) {
  ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || entry->size < 2)
    return nullptr;
  return entry;
}

// Takes the first entry again and again, because each removal shrinks the array; an index counting
// up would step over entries. A null directory is left alone.
void RemoveAll(ExifContent* ifd) {
  while (ifd && ifd->count > 0) exif_content_remove_entry(ifd, ifd->entries[0]);
}

}  // namespace

// Only a complete header is cut; other input is copied as it is. The size is tested first so that
// memcmp cannot read past a shorter input, and six bytes of bare header give an empty result.
std::vector<std::uint8_t> WithoutExifHeader(const std::uint8_t* data, std::size_t size) {
  if (size >= sizeof kExifHeader && std::memcmp(data, kExifHeader, sizeof kExifHeader) == 0)
    return {data + sizeof kExifHeader, data + size};
  return {data, data + size};
}

std::vector<std::uint8_t> ExifOfBox(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return {};
  const std::uint32_t skip = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                             (std::uint32_t{data[2]} << 8) | data[3];
  // Compared with size - 4, which cannot go below zero here, because 4 + skip could wrap where
  // size_t has 32 bits. With 20 bytes, a skip of 6 leaves the 10 bytes from offset 10, a skip of
  // 16 leaves none, and 17 is refused.
  if (skip > size - 4) return {};
  return WithoutExifHeader(data + 4 + skip, size - 4 - skip);
}

// The texts come in the order of kTags, whatever order the block has them in. A tag that is
// missing, empty or not ASCII is passed over without ending the search.
std::vector<ExifText> ExifMainTexts(const std::vector<std::uint8_t>& exif) {
  static constexpr ExifTag kTags[] = {EXIF_TAG_IMAGE_DESCRIPTION, EXIF_TAG_MAKE, EXIF_TAG_MODEL,
                                      EXIF_TAG_SOFTWARE, EXIF_TAG_DATE_TIME, EXIF_TAG_ARTIST,
                                      EXIF_TAG_COPYRIGHT};
  std::vector<ExifText> texts;
  const ExifHandle data = Parse(exif);
  if (!data) return texts;
  for (ExifTag tag : kTags) {
    const ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], tag);
    if (!entry || entry->format != EXIF_FORMAT_ASCII || !entry->data || entry->size == 0) continue;
    const auto* text = reinterpret_cast<const char*>(entry->data);
    // An entry need not end in a NUL, so the search for one stops at the entry's size.
    texts.push_back({static_cast<std::uint16_t>(tag), std::string(text, strnlen(text, entry->size))});
  }
  return texts;
}

namespace {

// The pointer entries of a directory are the file's structure, not values.
bool IsPointer(ExifTag tag) {
  return tag == EXIF_TAG_EXIF_IFD_POINTER || tag == EXIF_TAG_GPS_INFO_IFD_POINTER ||
         tag == EXIF_TAG_INTEROPERABILITY_IFD_POINTER;
}

// Appends the entry's components as doubles. The bytes they need are checked against the entry's
// size before the first is read. A format without a case, such as FLOAT or DOUBLE, gives false
// with nothing appended.
bool ReadNumbers(const ExifEntry& entry, ExifByteOrder order, std::vector<double>& numbers) {
  const std::size_t unit = exif_format_get_size(entry.format);
  if (unit == 0 || entry.size < unit * entry.components) return false;
  for (unsigned long i = 0; i < entry.components; ++i) {
    const unsigned char* at = entry.data + i * unit;
    switch (entry.format) {
      case EXIF_FORMAT_SHORT: numbers.push_back(exif_get_short(at, order)); break;
      case EXIF_FORMAT_SSHORT: numbers.push_back(exif_get_sshort(at, order)); break;
      case EXIF_FORMAT_LONG: numbers.push_back(exif_get_long(at, order)); break;
      case EXIF_FORMAT_SLONG: numbers.push_back(exif_get_slong(at, order)); break;
      case EXIF_FORMAT_RATIONAL: {
        const ExifRational r = exif_get_rational(at, order);
        // The cast comes before the division, so 1/200 gives 0.005 and not 0. A zero denominator
        // reads as 0, which keeps infinities and NaN out of the fields.
        numbers.push_back(r.denominator ? static_cast<double>(r.numerator) / r.denominator : 0.0);
        break;
      }
      case EXIF_FORMAT_SRATIONAL: {
        const ExifSRational r = exif_get_srational(at, order);
        numbers.push_back(r.denominator ? static_cast<double>(r.numerator) / r.denominator : 0.0);
        break;
      }
      default: return false;
    }
  }
  return true;
}

}  // namespace

std::vector<ExifField> ExifFieldsOf(const std::vector<std::uint8_t>& exif, ExifDirectory which) {
  std::vector<ExifField> fields;
  const ExifHandle data = Parse(exif);
  if (!data) return fields;
  const ExifContent* ifd = data->ifd[which == ExifDirectory::Exif ? EXIF_IFD_EXIF : EXIF_IFD_GPS];
  const ExifByteOrder order = exif_data_get_byte_order(data.get());
  for (unsigned int i = 0; i < ifd->count; ++i) {
    const ExifEntry& entry = *ifd->entries[i];
    // A pointer's value is an offset into this one block and would mean nothing in a block built
    // from the fields.
    if (IsPointer(entry.tag) || !entry.data || entry.size == 0) continue;
    ExifField field;
    field.tag = static_cast<std::uint16_t>(entry.tag);
    field.format = static_cast<std::uint16_t>(entry.format);
    const auto* bytes = reinterpret_cast<const char*>(entry.data);
    if (entry.format == EXIF_FORMAT_ASCII) {
      field.text = true;
      field.bytes.assign(bytes, strnlen(bytes, entry.size));
    } else if (entry.format == EXIF_FORMAT_BYTE || entry.format == EXIF_FORMAT_SBYTE ||
               entry.format == EXIF_FORMAT_UNDEFINED) {
      field.raw = true;
      field.bytes.assign(bytes, entry.size);
    } else if (!ReadNumbers(entry, order, field.numbers)) {
      // An entry whose numbers cannot be read is left out alone; the ones after it are still read.
      continue;
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

namespace {

// Euclid's algorithm. It gives 1 when both numbers are 0, so the result can always be divided by.
std::uint32_t Gcd(std::uint32_t a, std::uint32_t b) {
  while (b) {
    const std::uint32_t t = a % b;
    a = b;
    b = t;
  }
  return a ? a : 1;
}

// The nearest fraction to a value in [0, limit] (a whole number): the
// denominator up to a million, as far as the numerator stays within limit.
ExifRational Fraction(double value, double limit) {
  // A whole number is kept exactly, over 1, without the search below.
  if (const auto whole = ExactInteger<ExifLong>(value)) return {*whole, 1};
  // Starts at millionths and gives up a decimal place at a time until the numerator fits. 0.005
  // becomes 5000/1000000 and reduces to 1/200. 5000.5 would need 5000500000, past the unsigned
  // limit, so it becomes 500050000/100000 and reduces to 10001/2.
  std::uint32_t denominator = 1000000;
  while (denominator > 1 && value * denominator > limit) denominator /= 10;
  // Rounding cannot pass the limit: the product is at most limit, a whole number, so adding a half
  // and taking the floor gives at most limit again.
  const auto numerator = static_cast<std::uint32_t>(std::floor(value * denominator + 0.5));
  const std::uint32_t g = Gcd(numerator, denominator);
  return {numerator / g, denominator / g};
}

// Nothing for a value the format cannot hold.
std::optional<ExifRational> ToRational(double value) {
  // Written as a negated range so that NaN, which fails every comparison, is refused too.
  if (!(value >= 0 && value <= 4294967295.0)) return std::nullopt;
  return Fraction(value, 4294967295.0);
}

// Works on the magnitude and puts the sign back on the numerator, so -0.5 becomes -1/2. The limit
// of 2147483647 keeps both parts within a signed 32-bit number; -2147483648 is refused, as its
// magnitude is one too large.
std::optional<ExifSRational> ToSRational(double value) {
  if (!(std::fabs(value) <= 2147483647.0)) return std::nullopt;
  const ExifRational magnitude = Fraction(std::fabs(value), 2147483647.0);
  const auto n = static_cast<ExifSLong>(magnitude.numerator);
  return ExifSRational{value < 0 ? -n : n, static_cast<ExifSLong>(magnitude.denominator)};
}

// Stores `value` when Convert gives it in the format's range.
template <typename Value, typename Convert, typename Store>
bool StoreIf(double value, Convert convert, Store store) {
  const std::optional<Value> converted = convert(value);
  if (converted) store(*converted);
  return converted.has_value();
}

// One number in the block's byte order; false when the format cannot hold it.
bool EncodeNumber(ExifFormat format, ExifByteOrder order, double value, unsigned char* at) {
  switch (format) {
    case EXIF_FORMAT_SHORT:
      return StoreIf<ExifShort>(value, ExactInteger<ExifShort>,
                                [&](ExifShort v) { exif_set_short(at, order, v); });
    case EXIF_FORMAT_SSHORT:
      return StoreIf<ExifSShort>(value, ExactInteger<ExifSShort>,
                                 [&](ExifSShort v) { exif_set_sshort(at, order, v); });
    case EXIF_FORMAT_LONG:
      return StoreIf<ExifLong>(value, ExactInteger<ExifLong>,
                               [&](ExifLong v) { exif_set_long(at, order, v); });
    case EXIF_FORMAT_SLONG:
      return StoreIf<ExifSLong>(value, ExactInteger<ExifSLong>,
                                [&](ExifSLong v) { exif_set_slong(at, order, v); });
    case EXIF_FORMAT_RATIONAL:
      return StoreIf<ExifRational>(value, ToRational,
                                   [&](ExifRational v) { exif_set_rational(at, order, v); });
    case EXIF_FORMAT_SRATIONAL:
      return StoreIf<ExifSRational>(value, ToSRational,
                                    [&](ExifSRational v) { exif_set_srational(at, order, v); });
    default: return false;
  }
}

// The entry's values in the block's byte order; false for a format that
// cannot hold them, leaving the entry as it was.
bool EncodeValues(const ExifField& field, ExifByteOrder order, ExifEntry& entry) {
  const auto format = static_cast<ExifFormat>(field.format);
  const std::size_t unit = exif_format_get_size(format);
  const bool bytes = format == EXIF_FORMAT_ASCII || format == EXIF_FORMAT_BYTE ||
                     format == EXIF_FORMAT_SBYTE || format == EXIF_FORMAT_UNDEFINED;
  std::size_t count = field.numbers.size();
  // ASCII counts its ending NUL, so "Ab" has three components and an empty text has one. The NUL
  // itself comes from the zero-filled buffer, as only the text's own bytes are copied.
  if (format == EXIF_FORMAT_ASCII) count = field.bytes.size() + 1;
  if (bytes && format != EXIF_FORMAT_ASCII) count = field.bytes.size();
  if (unit == 0 || count == 0 || count > 0xFFFF) return false;
  // Everything is encoded here first, so a value refused halfway leaves the entry untouched and no
  // allocation to undo.
  std::vector<unsigned char> encoded(count * unit, 0);
  if (bytes) {
    std::memcpy(encoded.data(), field.bytes.data(), field.bytes.size());
  } else {
    for (std::size_t i = 0; i < count; ++i)
      if (!EncodeNumber(format, order, field.numbers[i], encoded.data() + i * unit)) return false;
  }
  auto* data = static_cast<unsigned char*>(std::malloc(encoded.size()));  // freed by libexif
  if (!data) return false;
  std::memcpy(data, encoded.data(), encoded.size());
  entry.data = data;
  entry.size = static_cast<unsigned int>(encoded.size());
  entry.components = count;
  entry.format = format;
  return true;
}

// Adds the fields that can be encoded to one directory, in the byte order the tree has at that
// moment. A field that fails is skipped and the others still go in.
void AddFields(ExifData* data, ExifIfd ifd, const std::vector<ExifField>& fields) {
  const ExifByteOrder order = exif_data_get_byte_order(data);
  for (const ExifField& field : fields) {
    ExifEntry* entry = exif_entry_new();
    if (!entry) continue;
    entry->tag = static_cast<ExifTag>(field.tag);
    if (EncodeValues(field, order, *entry)) exif_content_add_entry(data->ifd[ifd], entry);
    // Adding gives the directory its own reference, so this drops only ours. An entry that was not
    // added is freed here.
    exif_entry_unref(entry);
  }
}

}  // namespace

std::vector<std::uint8_t> ExifFromFields(const std::vector<ExifField>& main,
                                         const std::vector<ExifField>& exif,
                                         const std::vector<ExifField>& gps) {
  if (main.empty() && exif.empty() && gps.empty()) return {};
  ExifHandle data(exif_data_new());
  if (!data) return {};
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  // Little-endian, and set before AddFields, which asks the tree for its order when it encodes
  // numbers.
  exif_data_set_byte_order(data.get(), EXIF_BYTE_ORDER_INTEL);
  AddFields(data.get(), EXIF_IFD_0, main);
  AddFields(data.get(), EXIF_IFD_EXIF, exif);
  AddFields(data.get(), EXIF_IFD_GPS, gps);
  unsigned char* saved = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data.get(), &saved, &size);
  // The saved buffer comes from malloc and is ours to free; this does so on every return below.
  std::unique_ptr<unsigned char, decltype(&std::free)> own(saved, &std::free);
  if (!saved || size <= sizeof kExifHeader) return {};
  return WithoutExifHeader(saved, size);
}

// Whatever keeps the value from being read or used, the answer is 1, so a caller can turn the
// pixels by it without checking.
int ExifOrientation(const std::vector<std::uint8_t>& exif) {
  const ExifHandle data = Parse(exif);
  if (!data) return 1;
  ExifEntry* entry = OrientationEntry(data.get());
  if (!entry) return 1;
  const int value = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
  return value >= 1 && value <= 8 ? value : 1;
}

namespace {

struct Dimension {
  ExifIfd ifd;
  ExifTag tag;
  std::uint32_t value;
};

// The entry's single value, or nothing when it is not one complete SHORT or LONG.
std::optional<std::uint32_t> DimensionOf(const ExifEntry& entry, ExifByteOrder order) {
  if (entry.components != 1 || !entry.data) return std::nullopt;
  if (entry.format == EXIF_FORMAT_SHORT && entry.size >= 2)
    return exif_get_short(entry.data, order);
  if (entry.format == EXIF_FORMAT_LONG && entry.size >= 4) return exif_get_long(entry.data, order);
  return std::nullopt;
}

// The size entries the block has that do not say the written size.
std::vector<std::pair<ExifEntry*, std::uint32_t>> WrongDimensions(ExifData* data,
                                                                  const ExifEdit& edit) {
  const Dimension dimensions[] = {
      {EXIF_IFD_0, EXIF_TAG_IMAGE_WIDTH, edit.width},
      {EXIF_IFD_0, EXIF_TAG_IMAGE_LENGTH, edit.height},
      {EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, edit.width},
      {EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, edit.height},
  };
  const ExifByteOrder order = exif_data_get_byte_order(data);
  std::vector<std::pair<ExifEntry*, std::uint32_t>> wrong;
  for (const Dimension& d : dimensions) {
    // A size of 0 means leave the entry alone, and an entry the block lacks is not added.
    ExifEntry* entry = d.value ? exif_content_get_entry(data->ifd[d.ifd], d.tag) : nullptr;
    // An unreadable entry gives an empty optional, which equals no number, so it counts as wrong
    // and is rewritten. For a picture written 800 wide, a stored 4000 is listed with 800 as its
    // new value.
    if (entry && DimensionOf(*entry, order) != d.value) wrong.emplace_back(entry, d.value);
  }
  return wrong;
}

// A SHORT when the value fits one, as cameras write it, else a LONG.
bool SetDimension(ExifEntry& entry, ExifByteOrder order, std::uint32_t value) {
  // 65535 still goes into two bytes; 65536 takes four.
  const bool shortFits = value <= 0xFFFF;
  const unsigned int size = shortFits ? 2 : 4;
  auto* data = static_cast<unsigned char*>(std::malloc(size));  // libexif frees it
  if (!data) return false;
  if (shortFits)
    exif_set_short(data, order, static_cast<ExifShort>(value));
  else
    exif_set_long(data, order, value);
  // The old bytes go only once the new ones exist, so a failed allocation leaves the entry as it
  // was.
  std::free(entry.data);
  entry.data = data;
  entry.size = size;
  entry.components = 1;
  entry.format = shortFits ? EXIF_FORMAT_SHORT : EXIF_FORMAT_LONG;
  return true;
}

}  // namespace

std::vector<std::uint8_t> ExifForOutput(const std::vector<std::uint8_t>& exif,
                                        const ExifEdit& edit) {
  const ExifHandle data = Parse(exif);
  if (!data) return {};
  ExifData* d = data.get();
  ExifEntry* orientation = OrientationEntry(d);
  const ExifByteOrder order = exif_data_get_byte_order(d);
  const bool turn = edit.resetOrientation && orientation && exif_get_short(orientation->data, order) != 1;
  // Either sign is enough: the thumbnail's bytes, or entries in the second directory that
  // describes it.
  const bool thumbnail = d->data != nullptr || d->ifd[EXIF_IFD_1]->count > 0;
  const bool gps = edit.dropGps && d->ifd[EXIF_IFD_GPS]->count > 0;
  // These pointers stay valid until the loop below, since the directories emptied before it are
  // the thumbnail's and the GPS one, and the size entries are in neither.
  const auto wrongDimensions = WrongDimensions(d, edit);
  // Copying the input avoids a save, which would lay the block out anew.
  if (!turn && !thumbnail && !gps && wrongDimensions.empty())
    return WithoutExifHeader(exif.data(), exif.size());

  if (turn) exif_set_short(orientation->data, order, 1);
  if (thumbnail) {
    std::free(d->data);  // libexif's default allocator is malloc
    // Cleared because the tree frees this pointer again when its handle goes, and so that the save
    // finds no thumbnail.
    d->data = nullptr;
    d->size = 0;
    RemoveAll(d->ifd[EXIF_IFD_1]);
  }
  if (gps) RemoveAll(d->ifd[EXIF_IFD_GPS]);
  // When there is no memory for the new value, the entry is removed, so that the output does not
  // state the old size.
  for (const auto& [entry, value] : wrongDimensions)
    if (!SetDimension(*entry, order, value)) exif_content_remove_entry(entry->parent, entry);

  unsigned char* saved = nullptr;
  unsigned int size = 0;
  exif_data_save_data(d, &saved, &size);
  std::unique_ptr<unsigned char, decltype(&std::free)> own(saved, &std::free);
  if (!saved || size <= sizeof kExifHeader) return {};
  return WithoutExifHeader(saved, size);
}

}  // namespace pixmill
