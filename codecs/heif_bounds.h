// Our own bounded reading of a HEIF file's item structure, done before
// libheif sees the file. libheif 1.15 and the decoders behind it trust sizes
// that the container states twice: a grid or overlay allocates the canvas
// its own data names, not its `ispe`; libde265 and dav1d allocate frames
// the coded stream names. A hostile file of a few KB that makes these
// disagree makes them allocate gigabytes, or read past planes of a smaller
// size. Every such size is compared here with the item's `ispe`, so the
// libraries only ever allocate for the picture the file shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>


namespace pixmill {

// How far a coded frame may be larger than its item's `ispe` on each side:
// HEVC codes whole blocks (of up to 64 samples) and crops the rest.
constexpr std::uint32_t kCodedSizeSlack = 64;

// What a coded stream's sequence header says about every frame in it.
struct CodedFormat {
  std::uint32_t width = 0;   // the largest frame
  std::uint32_t height = 0;
  int lumaBits = 0;
  int chromaBits = 0;
  int chroma = 0;  // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
};

// The sizes of an HEVC sequence parameter set (a whole NAL unit, from its
// two-byte header on), or false when it is cut short.
bool ReadHevcSequence(const std::uint8_t* nal, std::size_t size, CodedFormat& format);

// The sizes of an AV1 sequence header OBU's payload, or false.
bool ReadAv1Sequence(const std::uint8_t* payload, std::size_t size, CodedFormat& format);

// Calls `found` with the payload of every sequence header among the AV1
// OBUs of `data` (as libheif passes them to the decoder); false when the
// OBUs do not fit in `data`.
template <class Found>
bool ForEachAv1Sequence(const std::uint8_t* data, std::size_t size, Found&& found);

// Empty when every size in the file (all of it, `size` bytes at `data`)
// agrees with the `ispe` of its item (or the file is beyond this check and
// left to libheif's own); else why the file is refused.
std::string CheckHeifBounds(const std::uint8_t* data, std::size_t size);

// The OBU header at the start of `data`: its type, its length and its
// payload's (the rest of the data when it has no size field). False when
// it is cut short.
bool ReadAv1ObuHeader(const std::uint8_t* data, std::size_t size, int& type,
                      std::size_t& headerSize, std::uint64_t& payloadSize, bool& sized);

template <class Found>
bool ForEachAv1Sequence(const std::uint8_t* data, std::size_t size, Found&& found) {
  for (std::size_t at = 0; at < size;) {
    int type = 0;
    std::size_t header = 0;
    std::uint64_t payload = 0;
    bool sized = false;
    if (!ReadAv1ObuHeader(data + at, size - at, type, header, payload, sized) ||
        payload > size - at - header)
      return false;
    if (type == 1 && !found(data + at + header, static_cast<std::size_t>(payload))) return false;
    at += header + static_cast<std::size_t>(payload);
  }
  return true;
}

}  // namespace pixmill
