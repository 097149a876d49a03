/*
 * Checks a HEIF file held in memory before libheif gets it: the sizes and formats named inside its
 * coded streams must agree with what its item properties state. CheckHeifBounds runs one
 * Container, which copies the `meta` box, builds a table of items from it, reads the sequence
 * headers of the coded items and then compares grids, overlays and alpha pictures with the items
 * they refer to. The order matters, since the later comparisons use the formats that the coded
 * items' checks stored. The result is a reason for refusal, or an empty string for no objection.
 * The bit-level readers at the end do not depend on the container and report failure by returning
 * false.
 */
#include "codecs/heif_bounds.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/byte_reader.h"
#include "engine/checked_size.h"

namespace pixmill {

namespace {

// libheif reads the whole `meta` box into memory as well; real ones are a
// few KB even for a grid of 48 tiles and their thumbnails.
constexpr std::uint64_t kMaximumMetaBytes = 4u << 20;
// A sequence header's fields that we read lie within its first bytes: HEVC's
// at most ~100 even with seven sub-layers, AV1's at most ~400 with 32
// operating points.
constexpr std::size_t kSequenceBytes = 1024;
// A picture's data lies in one piece in every file we know; libheif joins
// any number, and each of our reads walks them.
constexpr std::uint64_t kMaximumExtents = 256;
// A still picture is a handful of NAL units or OBUs, or one per tile of a
// large AV1 frame; an empty one costs a read and no decoder byte.
constexpr int kMaximumUnits = 65536;

// Reads bits from the most significant end of each byte. A read past the end clears `ok_` for good
// and gives 0, so a parser can run straight through a header and ask Ok() once at the end.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size) : data_(data), bits_(size * 8) {}

  // Takes up to 32 bits. From the byte 0xB4 (1011 0100), Bits(3) gives 5 and then Bits(5) gives
  // 20. A read that runs out midway gives 0, not the bits it had gathered.
  std::uint32_t Bits(int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (at_ >= bits_) {
        ok_ = false;
        return 0;
      }
      value = (value << 1) | ((data_[at_ >> 3] >> (7 - (at_ & 7))) & 1u);
      ++at_;
    }
    return static_cast<std::uint32_t>(value);
  }
  bool Flag() { return Bits(1) != 0; }
  void Skip(int count) {
    // Skipping goes through Bits, in pieces of at most 32, so that a skip past the end is noticed
    // like a read.
    for (; count > 32; count -= 32) Bits(32);
    Bits(count);
  }
  // Exp-Golomb ue(v), as HEVC codes its header numbers.
  std::uint32_t Golomb() {
    int zeros = 0;
    // Counts the zeros before the first 1 bit, then reads as many bits again: 00101 has two zeros,
    // so the value is 4 - 1 + 1 = 4. At the end of the data Flag() clears `ok_`, which also ends
    // this loop; 31 zeros is the longest run whose value fits 32 bits.
    while (ok_ && !Flag())
      if (++zeros > 31) ok_ = false;
    if (!ok_) return 0;
    return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + Bits(zeros));
  }
  // AV1's uvlc().
  std::uint32_t Uvlc() { return Golomb(); }
  bool Ok() const { return ok_; }

 private:
  const std::uint8_t* data_;
  std::size_t bits_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// An HEVC NAL unit without its emulation prevention bytes (00 00 03).
std::vector<std::uint8_t> Unescape(const std::uint8_t* nal, std::size_t size) {
  std::vector<std::uint8_t> out;
  out.reserve(size);
  int zeros = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // The count starts again after a dropped byte, so the next 3 is dropped only after two new
    // zeros: 00 00 03 01 becomes 00 00 01. With the extra bytes left in, every field after one
    // would be read eight bits off.
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    out.push_back(nal[i]);
    zeros = nal[i] == 0 ? zeros + 1 : 0;
  }
  return out;
}

// Moves `bits` past the structure and keeps nothing. `subLayers` is the coded number, one less
// than the count of sub-layers; ReadHevcSequence refuses more than 6 before it calls this.
void SkipHevcProfileTierLevel(BitReader& bits, int subLayers) {
  bits.Skip(88 + 8);  // the general profile, tier and level
  bool profile[8] = {}, level[8] = {};
  // The presence flags of all sub-layers come before the data of the first, so they are remembered
  // here for the second loop.
  for (int i = 0; i < subLayers; ++i) {
    profile[i] = bits.Flag();
    level[i] = bits.Flag();
  }
  // Padding fills the flags up to eight pairs, 16 bits: with two sub-layers 4 bits are flags and
  // 12 are skipped. Without sub-layers there is no padding.
  if (subLayers > 0) bits.Skip(2 * (8 - subLayers));
  for (int i = 0; i < subLayers; ++i) bits.Skip((profile[i] ? 88 : 0) + (level[i] ? 8 : 0));
}

// Numbers the chroma formats as HEVC does, so that both codecs share one comparison: 0 monochrome,
// 1 4:2:0, 2 4:2:2, 3 4:4:4. Subsampling in height alone gives -1, which ReadAv1Colour never
// yields, so a configuration box that states it matches no stream.
int Av1Chroma(bool monochrome, bool subsampledX, bool subsampledY) {
  if (monochrome) return 0;
  if (subsampledX) return subsampledY ? 1 : 2;
  return subsampledY ? -1 : 3;
}

// None of these values is kept. They are followed bit by bit because their length varies, and the
// frame size comes right after them.
void SkipAv1OperatingPoints(BitReader& bits) {
  bool decoderModel = false;
  int delayBits = 0;
  if (bits.Flag()) {  // timing_info_present_flag
    bits.Skip(64);
    if (bits.Flag()) bits.Uvlc();  // equal_picture_interval
    decoderModel = bits.Flag();
    if (decoderModel) {
      // The width of the delay fields, 1 to 32 bits, is needed again in the loop, where each
      // operating point with a decoder model carries two delays and one flag.
      delayBits = static_cast<int>(bits.Bits(5)) + 1;
      bits.Skip(32 + 5 + 5);
    }
  }
  const bool displayDelay = bits.Flag();
  const int points = static_cast<int>(bits.Bits(5)) + 1;
  for (int i = 0; i < points && bits.Ok(); ++i) {
    bits.Skip(12);
    // The tier bit exists only for a level index above 7; reading it for a lower one would shift
    // all that follows.
    if (bits.Bits(5) > 7) bits.Skip(1);  // seq_tier
    if (decoderModel && bits.Flag()) bits.Skip(2 * delayBits + 1);
    if (displayDelay && bits.Flag()) bits.Skip(4);
  }
}

// The coding tools between the frame size and the colour configuration.
void SkipAv1Tools(BitReader& bits, bool reduced) {
  if (!reduced && bits.Flag()) bits.Skip(4 + 3);  // frame ids
  bits.Skip(3);  // 128x128 superblocks, filter intra, intra edge filter
  if (!reduced) {
    bits.Skip(4);  // interintra, masked compound, warped motion, dual filter
    const bool orderHint = bits.Flag();
    if (orderHint) bits.Skip(2);
    // 2 means that each frame chooses, and it stays when the flag is set; otherwise one bit gives
    // 0 or 1. The motion vector choice follows only for a value above 0: the bits 0 0 end the
    // matter, while 0 1 0 are followed by one more bit.
    int screenContent = 2;
    if (!bits.Flag()) screenContent = static_cast<int>(bits.Bits(1));
    if (screenContent > 0 && !bits.Flag()) bits.Skip(1);  // integer mv
    // The order hint's width comes here, after the screen content fields, although its flag stood
    // before them.
    if (orderHint) bits.Skip(3);
  }
  bits.Skip(3);  // superres, cdef, loop restoration
}

void ReadAv1Colour(BitReader& bits, int profile, CodedFormat& format) {
  const bool high = bits.Flag();
  int depth = high ? 10 : 8;
  // The 12-bit flag is in the stream only for profile 2 with high depth; the short-circuit keeps
  // it from being read otherwise. The same holds for the monochrome flag below, which profile 1
  // does not have.
  if (profile == 2 && high && bits.Flag()) depth = 12;
  const bool monochrome = profile != 1 && bits.Flag();
  int primaries = 2, transfer = 2, matrix = 2;
  if (bits.Flag()) {
    primaries = static_cast<int>(bits.Bits(8));
    transfer = static_cast<int>(bits.Bits(8));
    matrix = static_cast<int>(bits.Bits(8));
  }
  format.lumaBits = format.chromaBits = depth;
  if (monochrome) {
    // The depth of the missing chroma stays equal to luma's, since CheckSequence refuses a stream
    // whose two depths differ.
    format.chroma = 0;
    return;
  }
  // BT.709 primaries, the sRGB curve and the identity matrix mean RGB samples: the format is 4:4:4
  // without any bits saying so, and neither colour range nor subsampling follows.
  if (primaries == 1 && transfer == 13 && matrix == 0) {
    format.chroma = 3;
    return;
  }
  bits.Skip(1);  // colour range
  // Profile 0 is 4:2:0 and profile 1 is 4:4:4. Profile 2 is 4:2:2, except at 12 bits, where the
  // stream says: the bit 0 means 4:4:4, the bits 1 0 4:2:2 and 1 1 4:2:0.
  bool x = true, y = true;
  if (profile == 1) {
    x = y = false;
  } else if (profile == 2) {
    y = false;
    if (depth == 12) {
      x = bits.Flag();
      if (x) y = bits.Flag();
    }
  }
  format.chroma = Av1Chroma(false, x, y);
}

// ---- the container ----

struct Span {
  std::size_t at = 0;  // into the `meta` bytes
  std::size_t size = 0;
};

// The offset counts from the start of the file, or from the start of the `idat` body when the
// item's method is 1. A length of 0 means up to the end of that place.
struct Extent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Filled in stages: id and type from `iinf`, the place of the data from `iloc`, size and
// configuration from `iprp`, tiles and `auxiliaryOf` from `iref`. `stated` is set only when
// CheckHevc or CheckAv1 has run on the item.
struct Item {
  std::uint32_t id = 0;
  char type[4] = {};
  int method = 0;  // 0: in the file, 1: in `idat`
  std::vector<Extent> extents;
  bool located = false;
  int sizes = 0;  // `ispe` boxes associated
  std::uint32_t width = 0, height = 0;
  Span config;  // hvcC or av1C payload
  bool hasConfig = false;
  std::vector<std::uint32_t> tiles;  // dimg
  std::uint32_t auxiliaryOf = 0;     // auxl
  bool alpha = false;                // the auxiliary picture is an alpha plane
  CodedFormat stated;                // from the configuration box
};

bool IsType(const Item& item, std::string_view type) {
  return std::memcmp(item.type, type.data(), 4) == 0;
}

// A box's payload is [body, end), as offsets into the bytes it was read from.
struct Box {
  char type[4] = {};
  std::size_t body = 0;
  std::size_t end = 0;
};

// The box at `at` within [at, end) of `bytes`.
bool ReadBox(const ByteReader& bytes, std::size_t at, std::size_t end, Box& box) {
  std::uint32_t size32 = 0;
  if (!bytes.U32BE(at, size32) || !bytes.Bytes(at + 4, box.type, 4)) return false;
  std::uint64_t size = size32;
  std::size_t header = 8;
  // A 32-bit size of 1 announces a 64-bit one after the type, and 0 means that the box reaches to
  // the end of its parent.
  if (size32 == 1) {
    std::uint32_t high = 0, low = 0;
    if (!bytes.U32BE(at + 8, high) || !bytes.U32BE(at + 12, low)) return false;
    size = (std::uint64_t{high} << 32) | low;
    header = 16;
  } else if (size32 == 0) {
    size = end - at;
  }
  // A size below the header's would keep the callers' loops from moving on; with this test each
  // box ends at least 8 bytes after `at`. The comparison with `end - at` cannot overflow as a sum
  // with a 64-bit size could.
  if (size < header || size > end - at) return false;
  box.body = at + header;
  box.end = at + static_cast<std::size_t>(size);
  return true;
}

bool Is(const Box& box, std::string_view type) { return std::memcmp(box.type, type.data(), 4) == 0; }

// A big-endian number of `width` bytes (0, 4 or 8), as `iloc` writes them.
bool ReadSized(const ByteReader& bytes, std::size_t& at, int width, std::uint64_t& out) {
  // A width of 0 reads nothing, leaves `at` alone and gives 0, as `iloc` means by an absent field.
  // Identifiers, counts and property indices of 1 or 2 bytes are read here too: 01 02 gives 258.
  out = 0;
  for (int i = 0; i < width; ++i) {
    std::uint8_t b = 0;
    if (!bytes.U8(at++, b)) return false;
    out = (out << 8) | b;
  }
  return true;
}

// Identifiers have 2 bytes or 4, and the version of the box around them says which, by a different
// rule for each box type. ParseLocations reads its item count this way as well, since it widens
// together with the identifiers.
bool ReadId(const ByteReader& bytes, std::size_t& at, bool wide, std::uint32_t& id) {
  std::uint64_t value = 0;
  if (!ReadSized(bytes, at, wide ? 4 : 2, value)) return false;
  id = static_cast<std::uint32_t>(value);
  return true;
}

// Check is the one entry: it runs LoadMeta and ParseMeta first, because the other methods rely on
// the tables these fill. The parsers return false for a structure they cannot follow; the methods
// named Check return a reason, or an empty string.
class Container {
 public:
  Container(const std::uint8_t* data, std::size_t size) : file_(data, size), length_(size) {}

  std::string Check();

 private:
  bool LoadMeta();
  bool ParseMeta();
  bool ParseItemInfo(const Box& iinf);
  bool ParseLocations(const Box& iloc);
  bool ParseProperties(const Box& iprp);
  bool ParseAssociations(const Box& ipma, const std::vector<Box>& properties);
  bool ParseReferences(const Box& iref);
  Item* Find(std::uint32_t id);
  std::uint64_t ItemLength(const Item& item) const;
  bool InsideIdat(const Item& item) const;
  bool ReadItem(const Item& item, std::uint64_t offset, void* out, std::size_t count);

  std::string CheckItem(Item& item);
  std::string CheckHevc(Item& item);
  std::string CheckAv1(Item& item);
  std::string CheckCanvas(const Item& item);
  std::string CheckGrid(const Item& item);
  std::string CheckAlpha(const Item& item);
  const CodedFormat* FormatOf(const Item& item);
  std::string CheckSequence(const Item& item, const CodedFormat& coded) const;

  // `count` bytes of the file at `offset`, or false past its end.
  bool Read(std::uint64_t offset, void* out, std::size_t count) const {
    // The offset is compared in 64 bits before the cast, so that a large one is not cut down to a
    // valid position where `size_t` is narrower.
    return offset <= length_ && file_.Bytes(static_cast<std::size_t>(offset), out, count);
  }

  ByteReader file_;
  std::uint64_t length_;
  // The whole `meta` box with its own header: the offsets in Box and Span count from its first
  // byte, and it is not resized once LoadMeta is done.
  std::vector<std::uint8_t> meta_;
  Span idat_;
  std::vector<Item> items_;
  std::unordered_map<std::uint32_t, std::size_t> index_;  // item id: the first of that id
};

// Walks the top-level boxes by their headers alone and copies the first `meta`; picture data
// before it is stepped over.
bool Container::LoadMeta() {
  std::uint64_t at = 0;
  while (at + 8 <= length_) {
    std::uint8_t head[16];
    // 16 bytes take in a 64-bit size as well, but the last box of a file may be only 8 bytes long,
    // and a longer read would fail there.
    const std::size_t headBytes = length_ - at >= 16 ? 16 : 8;
    if (!Read(at, head, headBytes)) return false;
    const ByteReader bytes(head, headBytes);
    std::uint32_t size32 = 0;
    bytes.U32BE(0, size32);
    std::uint64_t size = size32;
    if (size32 == 1) {
      std::uint32_t high = 0, low = 0;
      if (!bytes.U32BE(8, high) || !bytes.U32BE(12, low)) return false;
      size = (std::uint64_t{high} << 32) | low;
    } else if (size32 == 0) {
      size = length_ - at;
    }
    // At least 8 bytes for each box keeps the walk moving, and the upper limit keeps `at` within
    // the file.
    if (size < 8 || size > length_ - at) return false;
    if (std::memcmp(head + 4, "meta", 4) == 0) {
      if (size > kMaximumMetaBytes) return false;
      meta_.resize(static_cast<std::size_t>(size));
      return Read(at, meta_.data(), meta_.size());
    }
    at += size;
  }
  return false;
}

// The pointer goes into `items_`, so it holds only because no item is added after the `iinf` pass
// of ParseMeta. Null means that no item has this identifier, and callers must expect it, since
// references may name anything.
Item* Container::Find(std::uint32_t id) {
  const auto at = index_.find(id);
  return at == index_.end() ? nullptr : &items_[at->second];
}

bool Container::ParseMeta() {
  const ByteReader bytes(meta_.data(), meta_.size());
  Box meta;
  if (!ReadBox(bytes, 0, meta_.size(), meta)) return false;
  std::vector<Box> children;
  // The children start after the 4 bytes of version and flags that `meta` carries.
  for (std::size_t at = meta.body + 4; at < meta.end;) {
    Box box;
    if (!ReadBox(bytes, at, meta.end, box)) return false;
    children.push_back(box);
    at = box.end;
  }
  // Items first: the other boxes refer to them.
  for (const Box& box : children)
    if (Is(box, "iinf") && !ParseItemInfo(box)) return false;
  for (const Box& box : children) {
    if (Is(box, "idat")) idat_ = {box.body, box.end - box.body};
    if (Is(box, "iloc") && !ParseLocations(box)) return false;
    if (Is(box, "iprp") && !ParseProperties(box)) return false;
    if (Is(box, "iref") && !ParseReferences(box)) return false;
  }
  return true;
}

bool Container::ParseItemInfo(const Box& iinf) {
  const ByteReader bytes(meta_.data(), iinf.end);
  std::uint8_t version = 0;
  if (!bytes.U8(iinf.body, version)) return false;
  // The number of entries, 2 bytes in version 0 and 4 later, is stepped over and not used: the
  // entries are read up to the end of the box.
  for (std::size_t at = iinf.body + (version == 0 ? 6 : 8); at < iinf.end;) {
    Box infe;
    if (!ReadBox(bytes, at, iinf.end, infe)) return false;
    at = infe.end;
    std::uint8_t infeVersion = 0;
    // Entries before version 2 are laid out differently and have no four-letter type, so they do
    // not enter the table and Find does not know them.
    if (!Is(infe, "infe") || !bytes.U8(infe.body, infeVersion) || infeVersion < 2) continue;
    Item item;
    std::size_t field = infe.body + 4;
    // Two bytes of protection index lie between the identifier and the type.
    if (!ReadId(bytes, field, infeVersion >= 3, item.id) ||
        !bytes.Bytes(field + 2, item.type, 4))
      return false;
    // `emplace` keeps the first item of an identifier. A later one stays in `items_` but gets no
    // size or location, so if it is a picture, CheckItem refuses it as one without a size.
    index_.emplace(item.id, items_.size());
    items_.push_back(item);
  }
  return true;
}

bool Container::ParseLocations(const Box& iloc) {
  const ByteReader bytes(meta_.data(), iloc.end);
  std::uint8_t version = 0, sizes0 = 0, sizes1 = 0;
  if (!bytes.U8(iloc.body, version) || !bytes.U8(iloc.body + 4, sizes0) ||
      !bytes.U8(iloc.body + 5, sizes1) || version > 2)
    return false;
  // Each half byte is a field width in bytes: 0x44 0x40 means offsets, lengths and base offsets of
  // 4 bytes each. The last half is the width of the extent index, which version 0 does not have.
  const int offsetSize = sizes0 >> 4, lengthSize = sizes0 & 15, baseSize = sizes1 >> 4;
  const int indexSize = version >= 1 ? (sizes1 & 15) : 0;
  std::size_t at = iloc.body + 6;
  std::uint32_t count = 0;
  if (!ReadId(bytes, at, version == 2, count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t id = 0;
    std::uint64_t method = 0, reference = 0, base = 0, extents = 0;
    if (!ReadId(bytes, at, version == 2, id)) return false;
    if (version >= 1 && !ReadSized(bytes, at, 2, method)) return false;
    if (!ReadSized(bytes, at, 2, reference) || !ReadSized(bytes, at, baseSize, base) ||
        !ReadSized(bytes, at, 2, extents) || extents > kMaximumExtents)
      return false;
    // The entry is read to its end even when the item is unknown, because its length varies and
    // the next entry starts right after it.
    Item* item = Find(id);
    std::vector<Extent> list;
    for (std::uint64_t e = 0; e < extents; ++e) {
      std::uint64_t index = 0, offset = 0, length = 0;
      if (!ReadSized(bytes, at, indexSize, index) || !ReadSized(bytes, at, offsetSize, offset) ||
          !ReadSized(bytes, at, lengthSize, length))
        return false;
      // The base is added here, so the other methods see one offset per extent.
      list.push_back({base + offset, length});
    }
    if (item) {
      item->method = static_cast<int>(method & 15);
      item->extents = std::move(list);
      item->located = true;
    }
  }
  return true;
}

// Collects all properties before it applies an association, because associations name properties
// by their position in the list, counted from 1.
bool Container::ParseProperties(const Box& iprp) {
  const ByteReader bytes(meta_.data(), iprp.end);
  std::vector<Box> properties;
  std::vector<Box> associations;
  for (std::size_t at = iprp.body; at < iprp.end;) {
    Box box;
    if (!ReadBox(bytes, at, iprp.end, box)) return false;
    at = box.end;
    if (Is(box, "ipma")) associations.push_back(box);
    if (!Is(box, "ipco")) continue;
    for (std::size_t p = box.body; p < box.end;) {
      Box property;
      if (!ReadBox(bytes, p, box.end, property)) return false;
      properties.push_back(property);
      p = property.end;
    }
  }
  for (const Box& ipma : associations)
    if (!ParseAssociations(ipma, properties)) return false;
  return true;
}

// The two names libheif takes an auxiliary picture for alpha by; depth maps
// and the like are of other sizes and are not decoded with the picture.
bool IsAlphaType(const ByteReader& bytes, const Box& auxC) {
  static constexpr std::string_view kAlpha[] = {"urn:mpeg:hevc:2015:auxid:1",
                                                "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha"};
  for (const std::string_view name : kAlpha) {
    char text[64] = {};
    // The payload is 4 bytes of version and flags, the name and its closing zero. The byte after
    // the name is copied too, so that a longer name, such as one ending in 10 instead of 1, does
    // not compare equal.
    if (auxC.end - auxC.body < 4 + name.size() + 1 ||
        !bytes.Bytes(auxC.body + 4, text, name.size() + 1))
      continue;
    if (name == text) return true;
  }
  return false;
}

bool Container::ParseAssociations(const Box& ipma, const std::vector<Box>& properties) {
  const ByteReader bytes(meta_.data(), ipma.end);
  // The properties may lie after the associations.
  const ByteReader all(meta_.data(), meta_.size());
  std::uint8_t version = 0, flags = 0;
  std::uint32_t entries = 0;
  if (!bytes.U8(ipma.body, version) || !bytes.U8(ipma.body + 3, flags) ||
      !bytes.U32BE(ipma.body + 4, entries))
    return false;
  std::size_t at = ipma.body + 8;
  for (std::uint32_t i = 0; i < entries; ++i) {
    std::uint32_t id = 0;
    std::uint8_t count = 0;
    if (!ReadId(bytes, at, version >= 1, id) || !bytes.U8(at++, count)) return false;
    Item* item = Find(id);
    for (int a = 0; a < count; ++a) {
      std::uint64_t value = 0;
      if (!ReadSized(bytes, at, (flags & 1) ? 2 : 1, value)) return false;
      // The top bit marks a property as essential and is not part of the index: 0x83 in one byte,
      // or 0x8003 in two, names the third property. An index of 0 names none.
      const std::uint64_t index = value & ((flags & 1) ? 0x7fff : 0x7f);
      if (!item || index == 0 || index > properties.size()) continue;
      const Box& property = properties[index - 1];
      if (Is(property, "ispe")) {
        std::uint32_t width = 0, height = 0;
        if (property.end - property.body < 12 || !all.U32BE(property.body + 4, width) ||
            !all.U32BE(property.body + 8, height))
          return false;
        // An item may be given several sizes only if they agree, since the later checks hold its
        // streams to a single one.
        if (item->sizes++ > 0 && (width != item->width || height != item->height)) return false;
        item->width = width;
        item->height = height;
      } else if (Is(property, "auxC")) {
        item->alpha = IsAlphaType(all, property);
      } else if (Is(property, "hvcC") || Is(property, "av1C")) {
        item->config = {property.body, property.end - property.body};
        item->hasConfig = true;
      }
    }
  }
  return true;
}

bool Container::ParseReferences(const Box& iref) {
  const ByteReader bytes(meta_.data(), iref.end);
  std::uint8_t version = 0;
  if (!bytes.U8(iref.body, version)) return false;
  for (std::size_t at = iref.body + 4; at < iref.end;) {
    Box box;
    if (!ReadBox(bytes, at, iref.end, box)) return false;
    at = box.end;
    std::size_t field = box.body;
    std::uint32_t from = 0;
    std::uint64_t count = 0;
    if (!ReadId(bytes, field, version >= 1, from) || !ReadSized(bytes, field, 2, count))
      return false;
    Item* item = Find(from);
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint32_t to = 0;
      if (!ReadId(bytes, field, version >= 1, to)) return false;
      if (!item) continue;
      // The order of the references is kept and repeated identifiers stay, because each entry
      // stands for one place in the grid, row by row.
      if (Is(box, "dimg")) item->tiles.push_back(to);
      if (Is(box, "auxl")) item->auxiliaryOf = to;
    }
  }
  return true;
}

// The length the item claims over all its extents, which sets the end of the walks in CheckHevc
// and CheckAv1. ReadItem decides whether the bytes are really there.
std::uint64_t Container::ItemLength(const Item& item) const {
  std::uint64_t total = 0;
  if (item.method > 1) return 0;  // in another item: libheif 1.15 refuses it
  for (const Extent& e : item.extents) {
    const std::uint64_t limit = item.method == 1 ? idat_.size : length_;
    const std::uint64_t length =
        e.length == 0 && e.offset <= limit ? limit - e.offset : e.length;  // 0: to the end
    // Each extent counts for no more than the place it lies in, so the sum over at most 256 of
    // them cannot overflow. In an `idat` of 100 bytes, offset 40 with length 0 counts 60.
    total += std::min(length, limit);
  }
  return total;
}

// `count` bytes at `offset` into the item's data, across its extents.
bool Container::ReadItem(const Item& item, std::uint64_t offset, void* out, std::size_t count) {
  auto* to = static_cast<std::uint8_t*>(out);
  if (item.method > 1) return false;
  for (const Extent& e : item.extents) {
    const std::uint64_t limit = item.method == 1 ? idat_.size : length_;
    if (e.offset > limit) return false;
    const std::uint64_t length = e.length == 0 ? limit - e.offset : e.length;
    // Whole extents before the wanted position are passed by taking their length off `offset`.
    // With extents of 10 and 20 bytes, 6 bytes at offset 8 are 2 from the first and, with `offset`
    // back at 0, 4 from the second.
    if (offset >= length) {
      offset -= length;
      continue;
    }
    const std::uint64_t take = std::min<std::uint64_t>(count, length - offset);
    // Tested in this order so that no subtraction falls below zero. It is also what keeps the copy
    // below inside `idat`, as `memcpy` has no limit of its own.
    if (offset > limit - e.offset || take > limit - e.offset - offset) return false;
    if (item.method == 1) {
      std::memcpy(to, meta_.data() + idat_.at + e.offset + offset, static_cast<std::size_t>(take));
    } else if (!Read(e.offset + offset, to, static_cast<std::size_t>(take))) {
      return false;
    }
    to += take;
    count -= static_cast<std::size_t>(take);
    offset = 0;
    if (count == 0) return true;
  }
  return count == 0;
}

std::string Container::CheckSequence(const Item& item, const CodedFormat& coded) const {
  // Decoders allocate the coded frame, which may exceed the shown picture by some padding but not
  // by more than the slack. The sum is made in 64 bits, as a stated width near 2^32 would wrap.
  if (coded.width > std::uint64_t{item.width} + kCodedSizeSlack ||
      coded.height > std::uint64_t{item.height} + kCodedSizeSlack)
    return "coded frame of " + std::to_string(coded.width) + " x " +
           std::to_string(coded.height) + " in a picture of " + std::to_string(item.width) +
           " x " + std::to_string(item.height);
  if (coded.lumaBits != item.stated.lumaBits || coded.chromaBits != item.stated.chromaBits ||
      coded.chroma != item.stated.chroma || coded.lumaBits != coded.chromaBits)
    return "coded stream differs from its configuration box";
  return {};
}

std::string Container::CheckHevc(Item& item) {
  const ByteReader config(meta_.data() + item.config.at, item.config.size);
  std::uint8_t chroma = 0, luma = 0, chromaBits = 0, lengthByte = 0, arrays = 0;
  // Fixed places in `hvcC`: chroma format, the two depths less 8, the size of the unit lengths
  // less 1, and the number of parameter set arrays, which start at byte 23.
  if (!config.U8(16, chroma) || !config.U8(17, luma) || !config.U8(18, chromaBits) ||
      !config.U8(21, lengthByte) || !config.U8(22, arrays))
    return "broken HEVC configuration";
  // Must be set before the first CheckSequence, which compares with it. The upper bits are
  // reserved: a luma byte of 0xFA gives 2 + 8 = 10 bits.
  item.stated = {0, 0, (luma & 7) + 8, (chromaBits & 7) + 8, chroma & 3};
  std::size_t at = 23;
  for (int a = 0; a < arrays; ++a) {
    std::uint8_t type = 0;
    std::uint16_t count = 0;
    if (!config.U8(at, type) || !config.U16BE(at + 1, count)) return "broken HEVC configuration";
    at += 3;
    for (int n = 0; n < count; ++n) {
      std::uint16_t size = 0;
      if (!config.U16BE(at, size) || !config.Has(at + 2, size)) return "broken HEVC configuration";
      CodedFormat coded;
      // NAL unit type 33 is a sequence parameter set; the other arrays are only stepped over.
      if ((type & 63) == 33) {
        if (!ReadHevcSequence(meta_.data() + item.config.at + at + 2, size, coded))
          return "broken HEVC sequence header";
        if (std::string why = CheckSequence(item, coded); !why.empty()) return why;
      }
      at += 2 + size;
    }
  }
  // Sequence headers in the picture's own data reach the decoder as well.
  const int lengthSize = (lengthByte & 3) + 1;
  if (lengthSize == 3 || !item.located) return {};
  const std::uint64_t total = ItemLength(item);
  int units = 0;
  // Each unit is a length and its bytes, and a step needs the length and the 2-byte NAL header, at
  // most 6 bytes in `head`. With 4-byte lengths, a unit of 40 bytes at offset 0 puts the next at
  // 44.
  for (std::uint64_t offset = 0; offset + lengthSize + 2 <= total;) {
    if (++units > kMaximumUnits) return "picture in too many pieces";
    std::uint8_t head[6];
    if (!ReadItem(item, offset, head, lengthSize + 2)) return {};  // libheif reports it
    std::uint32_t size = 0;
    for (int i = 0; i < lengthSize; ++i) size = (size << 8) | head[i];
    // The type is the six bits after the first one: a header byte of 0x42 gives 33.
    if (((head[lengthSize] >> 1) & 63) == 33) {
      std::uint8_t nal[kSequenceBytes];
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>({size, sizeof nal, total - offset - lengthSize}));
      CodedFormat coded;
      if (!ReadItem(item, offset + lengthSize, nal, take) || !ReadHevcSequence(nal, take, coded))
        return "broken HEVC sequence header";
      if (std::string why = CheckSequence(item, coded); !why.empty()) return why;
    }
    offset += lengthSize + std::uint64_t{size};
  }
  return {};
}

std::string Container::CheckAv1(Item& item) {
  const ByteReader config(meta_.data() + item.config.at, item.config.size);
  std::uint8_t profileLevel = 0, format = 0;
  if (!config.U8(1, profileLevel) || !config.U8(2, format)) return "broken AV1 configuration";
  const bool high = format & 0x40, twelve = format & 0x20;
  const int depth = high ? (twelve ? 12 : 10) : 8;
  // The flag bits of the third byte: 0x4C, for example, is high depth with both subsamplings, so
  // 10 bits and 4:2:0.
  item.stated = {0, 0, depth, depth, Av1Chroma(format & 0x10, format & 0x08, format & 0x04)};
  std::string why;
  // Leaves its reason in `why` and returns false to stop. When ForEachAv1Sequence returns false
  // and `why` is still empty, the configuration's own units could not be followed.
  auto check = [&](const std::uint8_t* payload, std::size_t size) {
    CodedFormat coded;
    if (!ReadAv1Sequence(payload, size, coded)) why = "broken AV1 sequence header";
    else why = CheckSequence(item, coded);
    return why.empty();
  };
  if (item.config.size > 4 &&
      !ForEachAv1Sequence(meta_.data() + item.config.at + 4, item.config.size - 4, check))
    return why.empty() ? "broken AV1 configuration" : why;
  if (!item.located) return {};
  const std::uint64_t total = ItemLength(item);
  int units = 0;
  for (std::uint64_t offset = 0; offset < total;) {
    if (++units > kMaximumUnits) return "picture in too many pieces";
    // The longest header: one byte, one of extension and eight of size.
    std::uint8_t head[10];
    const auto headBytes = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, total - offset));
    if (!ReadItem(item, offset, head, headBytes)) return {};  // libheif reports it
    int type = 0;
    std::size_t headerSize = 0;
    std::uint64_t payloadSize = 0;
    bool sized = false;
    if (!ReadAv1ObuHeader(head, headBytes, type, headerSize, payloadSize, sized)) return {};
    // ReadAv1ObuHeader saw only the bytes in `head`, so its answer for a unit without a size is
    // replaced by the rest of the item.
    if (!sized) payloadSize = total - offset - headerSize;
    if (payloadSize > total - offset - headerSize)
      return {};  // the decoder refuses the stream
    if (type == 1) {
      std::uint8_t payload[kSequenceBytes];
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(payloadSize, sizeof payload));
      if (!ReadItem(item, offset + headerSize, payload, take) || !check(payload, take)) return why;
    }
    offset += headerSize + payloadSize;
  }
  return {};
}

bool SameOrTurned(std::uint32_t width, std::uint32_t height, const Item& item) {
  return (width == item.width && height == item.height) ||
         (width == item.height && height == item.width);
}

// A grid's or an overlay's canvas, which libheif allocates at the size its
// data names.
std::string Container::CheckCanvas(const Item& item) {
  const bool grid = IsType(item, "grid");
  // grid: version, flags, rows - 1, columns - 1; overlay: version, flags,
  // four fill levels of 16 bits. Then the width and height, of 16 or 32
  // bits by the flags.
  const std::size_t fixed = grid ? 4 : 10;
  std::uint8_t data[10 + 8] = {};
  // Reads only as much as the 16-bit form has; the flags then say whether there are 8 bytes of
  // size, and the data is read again from its start.
  if (!item.located || ItemLength(item) < fixed + 4 || !ReadItem(item, 0, data, fixed + 4))
    return {};  // libheif refuses it
  const bool wide = data[1] & 1;
  if (wide && (ItemLength(item) < fixed + 8 || !ReadItem(item, 0, data, fixed + 8))) return {};
  const ByteReader bytes(data, sizeof data);
  std::uint32_t width = 0, height = 0;
  if (wide) {
    bytes.U32BE(fixed, width);
    bytes.U32BE(fixed + 4, height);
  } else {
    std::uint16_t w = 0, h = 0;
    bytes.U16BE(fixed, w);
    bytes.U16BE(fixed + 2, h);
    width = w;
    height = h;
  }
  // libheif 1.15 itself writes the `ispe` of a grid it turns a quarter as
  // the turned size: either way round holds the same number of pixels.
  if (!SameOrTurned(width, height, item))
    return std::string(grid ? "grid" : "overlay") + " of " + std::to_string(width) + " x " +
           std::to_string(height) + " in a picture of " + std::to_string(item.width) + " x " +
           std::to_string(item.height);
  if (!grid) return {};
  // Every tile alike, as many as the grid has places, and none wholly
  // outside the canvas.
  const std::uint32_t rows = data[2] + 1u, columns = data[3] + 1u;
  if (item.tiles.size() != std::size_t{rows} * columns) return "grid with missing tiles";
  const Item* first = Find(item.tiles.front());
  if (!first) return "grid with missing tiles";
  for (const std::uint32_t id : item.tiles) {
    const Item* tile = Find(id);
    if (!tile || !(IsType(*tile, "hvc1") || IsType(*tile, "av01")) ||
        tile->width != first->width || tile->height != first->height ||
        std::memcmp(tile->type, first->type, 4) != 0 ||
        tile->stated.lumaBits != first->stated.lumaBits || tile->stated.chroma != first->stated.chroma)
      return "grid of unlike tiles";
  }
  const std::uint64_t tileWidth = first->width, tileHeight = first->height;
  // The tiles must cover the canvas, and the last column and row must start inside it. For a width
  // of 1200 and tiles of 512, 3 columns fit; 2 reach only 1024, and a fourth would start at 1536.
  if (tileWidth * columns < width || tileHeight * rows < height ||
      tileWidth * (columns - 1) >= width || tileHeight * (rows - 1) >= height)
    return "grid tiles do not fit its picture";
  return {};
}

// The format a picture decodes at: its own, or its first tile's.
const CodedFormat* Container::FormatOf(const Item& item) {
  // Null for an overlay, and for a grid whose first tile is not there; CheckAlpha then leaves out
  // the comparison of depths.
  if (IsType(item, "hvc1") || IsType(item, "av01")) return &item.stated;
  if (!IsType(item, "grid") || item.tiles.empty()) return nullptr;
  const Item* tile = Find(item.tiles.front());
  return tile ? &tile->stated : nullptr;
}

// libheif lays an alpha picture onto its colour picture plane for plane:
// the two must be of one size and one depth.
std::string Container::CheckAlpha(const Item& item) {
  const Item* colour = Find(item.auxiliaryOf);
  if (!colour) return {};
  if (!SameOrTurned(item.width, item.height, *colour))
    return "auxiliary picture of another size than its picture";
  const CodedFormat* mine = FormatOf(item);
  const CodedFormat* theirs = FormatOf(*colour);
  if (mine && theirs && mine->lumaBits != theirs->lumaBits)
    return "auxiliary picture of another depth than its picture";
  return {};
}

std::string Container::CheckItem(Item& item) {
  const bool coded = IsType(item, "hvc1") || IsType(item, "av01");
  // Items of other types, such as metadata, pass. Grids and overlays need only a size at this
  // point, as Check compares their contents in its second pass.
  if (!coded && !IsType(item, "grid") && !IsType(item, "iovl")) return {};
  if (item.sizes == 0) return "picture without a size";
  if (coded && !item.hasConfig) return {};  // libheif refuses it
  if (IsType(item, "hvc1")) return CheckHevc(item);
  if (IsType(item, "av01")) return CheckAv1(item);
  return {};
}

// libheif 1.15 reads data in `idat` without holding it to the box: past
// its end it reads whatever follows in the file.
bool Container::InsideIdat(const Item& item) const {
  if (item.method != 1) return true;
  for (const Extent& e : item.extents)
    if (e.offset > idat_.size || e.length > idat_.size - e.offset) return false;
  return true;
}

std::string Container::Check() {
  if (!LoadMeta()) return {};  // libheif refuses the file, or reads no `meta` of ours
  if (!ParseMeta()) return "broken item structure";
  for (const Item& item : items_)
    if (!InsideIdat(item)) return "item data outside its box";
  for (Item& item : items_)
    if (std::string why = CheckItem(item); !why.empty()) return why;
  // The derived pictures after the coded ones: a grid compares its tiles'
  // formats.
  for (const Item& item : items_) {
    if (item.sizes == 0) continue;
    std::string why;
    if (IsType(item, "grid") || IsType(item, "iovl")) why = CheckCanvas(item);
    if (why.empty() && item.alpha && item.auxiliaryOf) why = CheckAlpha(item);
    if (!why.empty()) return why;
  }
  return {};
}

}  // namespace

bool ReadHevcSequence(const std::uint8_t* nal, std::size_t size, CodedFormat& format) {
  if (size < 2) return false;
  // The first 2 bytes are the NAL header, not part of the payload.
  const std::vector<std::uint8_t> rbsp = Unescape(nal + 2, size - 2);
  BitReader bits(rbsp.data(), rbsp.size());
  bits.Skip(4);  // sps_video_parameter_set_id
  const int subLayers = static_cast<int>(bits.Bits(3));
  bits.Skip(1);
  if (subLayers > 6) return false;
  SkipHevcProfileTierLevel(bits, subLayers);
  bits.Golomb();  // sps_seq_parameter_set_id
  const std::uint32_t chroma = bits.Golomb();
  if (chroma == 3) bits.Skip(1);
  // The coded size in full. The conformance window after it is read but not taken off, because it
  // is the uncropped frame that the decoder has to hold.
  format.width = bits.Golomb();
  format.height = bits.Golomb();
  if (bits.Flag())
    for (int i = 0; i < 4; ++i) bits.Golomb();  // conformance window
  // Capped so that the conversion and the sum stay in range; a capped depth of 72 equals none that
  // a configuration box can state, which are 8 to 15.
  format.lumaBits = static_cast<int>(std::min<std::uint32_t>(bits.Golomb(), 64)) + 8;
  format.chromaBits = static_cast<int>(std::min<std::uint32_t>(bits.Golomb(), 64)) + 8;
  format.chroma = chroma > 3 ? -1 : static_cast<int>(chroma);
  return bits.Ok();
}

bool ReadAv1Sequence(const std::uint8_t* payload, std::size_t size, CodedFormat& format) {
  BitReader bits(payload, size);
  const int profile = static_cast<int>(bits.Bits(3));
  bits.Skip(1);  // still_picture
  const bool reduced = bits.Flag();
  if (reduced)
    bits.Skip(5);
  else
    SkipAv1OperatingPoints(bits);
  // Both bit counts come before both sizes, and all four are stored less one: a count field of 11
  // means 12 bits, and 4031 in them a width of 4032.
  const int widthBits = static_cast<int>(bits.Bits(4)) + 1;
  const int heightBits = static_cast<int>(bits.Bits(4)) + 1;
  format.width = bits.Bits(widthBits) + 1;
  format.height = bits.Bits(heightBits) + 1;
  // Without the reduced header a frame may name its own size, up to what
  // these bit counts hold: the decoder is held to the largest named here.
  SkipAv1Tools(bits, reduced);
  ReadAv1Colour(bits, profile, format);
  return bits.Ok();
}

bool ReadAv1ObuHeader(const std::uint8_t* data, std::size_t size, int& type,
                      std::size_t& headerSize, std::uint64_t& payloadSize, bool& sized) {
  if (size < 1) return false;
  // A first byte of 0x0A gives type 1, a sequence header, with no extension and with a size field.
  type = (data[0] >> 3) & 15;
  const bool extension = data[0] & 4;
  sized = data[0] & 2;
  headerSize = extension ? 2 : 1;
  if (!sized) {  // the rest of the data
    if (size < headerSize) return false;
    payloadSize = size - headerSize;
    return true;
  }
  payloadSize = 0;
  // Seven bits a byte, lowest first, until a byte without the top bit: AC 02 is 44 + 2 * 128 =
  // 300. Eight bytes hold 56 bits at most; a size that goes on after that, or past the data,
  // returns false.
  for (int i = 0; i < 8; ++i) {
    if (headerSize >= size) return false;
    const std::uint8_t byte = data[headerSize++];
    payloadSize |= std::uint64_t{byte & 0x7fu} << (7 * i);
    if (!(byte & 0x80)) return true;
  }
  return false;
}

// An empty string means no objection, not that libheif will accept the file. HeifCodec::OpenRead
// reports any other text as the failure and does not open a context.
std::string CheckHeifBounds(const std::uint8_t* data, std::size_t size) {
  return Container(data, size).Check();
}

}  // namespace pixmill
