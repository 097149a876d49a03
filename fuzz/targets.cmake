# The fuzz targets, shared by the libFuzzer build (fuzz/) and the replay
# tests (tests/): one per reader, the Photo CD reader through a pack built
# around the input, the whole reader chain, one load-then-write per output
# format, and the metadata one (EXIF, XMP and ICC through the frame's steps,
# the JPEG, PNG and TIFF writers and their readers). Each target's seeds are fuzz/corpus/<seeds>/ and the inputs
# campaigns found are kept in fuzz/crashers/<target>/.
set(PIXMILL_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(PIXMILL_FUZZ_READERS jpeg:JpegCodec bmp:BmpCodec tiff:TiffCodec png:PngCodec pcx:PcxCodec
    gif:GifReader dib:DibReader heif:HeifCodec webp:WebpCodec jxl:JxlCodec)
# One write target per writer row of the format table (its command-line
# name, the second field of a row that starts with the output extension).
file(STRINGS ${PIXMILL_FUZZ_DIR}/../codecs/formats.cpp writer_rows
     REGEX "^    {\"\\.[A-Z][a-z]+\", \"[a-z]+\"")
set(PIXMILL_FUZZ_WRITERS)
foreach(row IN LISTS writer_rows)
  string(REGEX MATCH "^    {\"[^\"]+\", \"([a-z]+)\"" _ "${row}")
  list(APPEND PIXMILL_FUZZ_WRITERS ${CMAKE_MATCH_1})
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PIXMILL_FUZZ_DIR}/../codecs/formats.cpp)
if(NOT PIXMILL_FUZZ_WRITERS)
  message(FATAL_ERROR "no writer rows found in codecs/formats.cpp")
endif()

# libFuzzer flags of the targets that need more than the defaults: the pack
# target's input holds the full planes of the 192 × 128 image, or the first
# rows of a larger one (the rest of its pack reads as zeros; longer inputs
# only make every run slower).
set(PIXMILL_FUZZ_FLAGS_read_pcd_fuzzer -max_len=65536)
# Room for a profile and an EXIF block of a few kilobytes each.
set(PIXMILL_FUZZ_FLAGS_metadata_fuzzer -max_len=24576)

# The dictionaries (fuzz/dict/<name>.dict) of the targets whose inputs are
# structured formats: a campaign hands each target the words of its formats.
set(PIXMILL_FUZZ_DICTS_read_jpeg_fuzzer jpeg exif)
set(PIXMILL_FUZZ_DICTS_read_tiff_fuzzer tiff exif)
set(PIXMILL_FUZZ_DICTS_read_png_fuzzer png exif)
set(PIXMILL_FUZZ_DICTS_read_gif_fuzzer gif)
set(PIXMILL_FUZZ_DICTS_read_heif_fuzzer isobmff exif)
set(PIXMILL_FUZZ_DICTS_read_webp_fuzzer webp exif)
set(PIXMILL_FUZZ_DICTS_read_jxl_fuzzer jxl isobmff exif)
set(PIXMILL_FUZZ_DICTS_load_image_fuzzer jpeg png tiff gif isobmff webp jxl exif)
set(PIXMILL_FUZZ_DICTS_metadata_fuzzer metadata exif)
foreach(format ${PIXMILL_FUZZ_WRITERS})
  set(PIXMILL_FUZZ_DICTS_write_${format}_fuzzer jpeg png tiff exif)
endforeach()

# pixmill_fuzz_targets(CALLBACK) calls CALLBACK(name source definition seeds...)
# for every target.
macro(pixmill_fuzz_targets callback)
  foreach(entry ${PIXMILL_FUZZ_READERS})
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 format)
    list(GET parts 1 codec)
    cmake_language(CALL ${callback} read_${format}_fuzzer read_fuzzer.cpp
                   PIXMILL_FUZZ_READER=${codec} ${format})
  endforeach()
  cmake_language(CALL ${callback} read_pcd_fuzzer read_pcd_fuzzer.cpp "" pcd)
  cmake_language(CALL ${callback} load_image_fuzzer read_fuzzer.cpp "" jpeg bmp tiff png pcx gif dib
                 chain heif webp jxl)
  cmake_language(CALL ${callback} metadata_fuzzer metadata_fuzzer.cpp "" metadata)
  foreach(format ${PIXMILL_FUZZ_WRITERS})
    cmake_language(CALL ${callback} write_${format}_fuzzer write_fuzzer.cpp
                   PIXMILL_FUZZ_WRITER="${format}" write)
  endforeach()
endmacro()

# One executable for target `name`, as a libFuzzer binary or (replay) as a
# plain program that runs the files it is given.
function(pixmill_add_fuzz_executable name source definition replay)
  add_executable(${name} ${PIXMILL_FUZZ_DIR}/${source} ${PIXMILL_FUZZ_DIR}/fuzz_support.cpp)
  target_link_libraries(${name} PRIVATE pixmill_codecs)
  if(definition)
    target_compile_definitions(${name} PRIVATE ${definition})
  endif()
  if(replay)
    target_compile_definitions(${name} PRIVATE PIXMILL_FUZZ_REPLAY)
  else()
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()
