/*
 * Checks what a user is told about input that is not converted. One parameterized suite hands
 * leading bytes straight to KnownKindOf; a second writes whole files, runs ConvertToBmp on them
 * and compares the report's cause, subject and printed line. A last test covers the opposite case,
 * a recognized but cut image, where the signature lookup must stay silent. The report has to be
 * taken after its conversion, since each conversion starts a fresh one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codecs/bmp.h"
#include "codecs/known_kinds.h"
#include "codecs/loader.h"
#include "engine/report.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::Bytes;

// A literal passed directly ends at its first zero byte. Heads that need zeros inside go through
// std::string with an explicit length: the WebP case gives 16, which keeps the three zeros after
// \x24 and the "WEBPVP8 " behind them.
Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct KindCase {
  const char* name;
  Bytes head;
  const char* kind;  // nullptr: nothing known
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// KindCase; a failure then shows the case name instead of a dump of the struct.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class KnownKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(KnownKinds, NameTheFileByItsFirstBytes) {
  const KindCase& c = GetParam();
  const Bytes head = c.head;  // exactly its size: a look past it shows
  // For the empty case the size is 0 and data() may be null, so the size has to be checked before
  // any byte is read.
  const char* kind = KnownKindOf(head.data(), head.size());
  if (!c.kind) {
    // The message is evaluated only when the check fails, and then kind is not null, so a null
    // pointer is never streamed.
    EXPECT_EQ(kind, nullptr) << kind;
  } else {
    ASSERT_NE(kind, nullptr);
    EXPECT_STREQ(kind, c.kind);
  }
}

// Several cases differ only after a shared start: WebP and WAV both begin with RIFF and part at
// offset 8, as do the ftyp brands heic, avif and isom. Literals such as "\x18" "ftypheic" are
// split because the f would otherwise be read as another hex digit of the escape.
INSTANTIATE_TEST_SUITE_P(
    Signatures, KnownKinds,
    ::testing::Values(
        KindCase{"Pdf", B("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"), "PDF document"},
        KindCase{"PostScript", B("%!PS-Adobe-3.0 EPSF-3.0\n"), "PostScript document"},
        KindCase{"WebP", B(std::string("RIFF\x24\0\0\0WEBPVP8 ", 16)), "WebP image of an unsupported kind"},
        KindCase{"WavIsNoWebP", B(std::string("RIFF\x24\0\0\0WAVEfmt ", 16)), "WAV audio"},
        KindCase{"Heic", B(std::string("\0\0\0\x18" "ftypheic\0\0\0\0", 16)), "HEIF image of an unsupported kind"},
        KindCase{"Avif", B(std::string("\0\0\0\x1C" "ftypavif\0\0\0\0", 16)), "AVIF image of an unsupported kind"},
        KindCase{"Mp4", B(std::string("\0\0\0\x18" "ftypisom\0\0\0\0", 16)), "MP4 video"},
        KindCase{"JpegXlCodestream", Bytes{0xFF, 0x0A, 0xFA}, "JPEG XL image of an unsupported kind"},
        KindCase{"JpegXlContainer", B(std::string("\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12)),
                 "JPEG XL image of an unsupported kind"},
        KindCase{"Jpeg2000", B(std::string("\0\0\0\x0CjP  \x0D\x0A\x87\x0A", 12)), "JPEG 2000 image"},
        KindCase{"Psd", B("8BPS\0\x01"), "Photoshop document"},
        KindCase{"Icon", Bytes{0, 0, 1, 0, 1, 0}, "Windows icon"},
        KindCase{"Zip", B("PK\x03\x04\x14\0"), "ZIP archive"},
        KindCase{"BrokenBmp", B("BMxx"), "BMP image of an unsupported kind"},
        KindCase{"Text", B("just some notes\r\n\tindented\n"), "text file"},
        KindCase{"Utf8Text", B("照片说明\n"), "text file"},
        KindCase{"Svg", B("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\">"),
                 "SVG drawing"},
        // A signature longer than the file does not match past its end, and
        // the start of one is no text (a PNG cut inside its signature).
        KindCase{"ShortOfASignature", Bytes{'%', 'P', 'D'}, nullptr},
        KindCase{"CutInsideAPngSignature", Bytes{0x89, 'P', 'N', 'G', 0x0D}, nullptr},
        KindCase{"Binary", Bytes{0x00, 0x13, 0x37, 0xFE, 0x01}, nullptr},
        KindCase{"Nothing", Bytes{}, nullptr}));

struct RefusedCase {
  const char* name;
  Bytes file;
  FailureCause cause;
  // Empty unless the cause is UnsupportedKind.
  const char* subject;
  const char* line;  // the CLI's reason column
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// The parameter comes in through WithParamInterface because ScratchTest already supplies the test
// base class; TestWithParam would add a second one.
class RefusedByEveryReader : public test::ScratchTest,
                             public ::testing::WithParamInterface<RefusedCase> {};

// Named .jpg, as users send them: the name changes nothing.
TEST_P(RefusedByEveryReader, SaysWhatTheFileIs) {
  const RefusedCase& c = GetParam();
  const std::string source = dir.File("photo.jpg");
  test::WriteFile(source, c.file);
  EXPECT_EQ(ConvertToBmp(source.c_str(), dir.File("out.bmp").c_str()), SourceUnreadable);
  // Taken once into a local, because taking the report also resets it.
  const ConversionReport report = TakeReport();
  EXPECT_EQ(report.cause, c.cause);
  EXPECT_EQ(report.subject, c.subject);
  EXPECT_EQ(ReportLine(report), c.line);
  EXPECT_FALSE(test::Exists(dir.File("out.bmp")));
}

// Binary and Empty share cause and subject but not the line, so the printed reason is checked
// separately.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedByEveryReader,
    ::testing::Values(
        RefusedCase{"Pdf", B("%PDF-1.4\n1 0 obj\n"), FailureCause::UnsupportedKind, "PDF document",
                    "PDF document: not supported"},
        RefusedCase{"Photoshop", B(std::string("8BPS\0\x01\0\0\0\0\0\0", 12)),
                    FailureCause::UnsupportedKind, "Photoshop document",
                    "Photoshop document: not supported"},
        RefusedCase{"Binary", Bytes{0x00, 0x13, 0x37, 0xFE, 0x01, 0x00, 0x00},
                    FailureCause::NotAnImage, "", "not an image"},
        RefusedCase{"Empty", Bytes{}, FailureCause::NotAnImage, "", "empty file"}));

// A reader that took the file and failed has the say: no signature guess
// covers it.
class ReaderTookIt : public test::ScratchTest {};

TEST_F(ReaderTookIt, KeepsThatReadersCause) {
  // Just the six signature bytes: enough to be recognized as a GIF, with no screen size or picture
  // after them.
  Bytes gif = B("GIF89a");
  const std::string source = dir.File("cut.gif");
  test::WriteFile(source, gif);
  EXPECT_EQ(ConvertToBmp(source.c_str(), dir.File("out.bmp").c_str()), SourceUnreadable);
  // The status is the same as for a file no reader takes, so only the cause tells the two apart.
  // Which cause the reader gives is left open.
  EXPECT_NE(TakeReport().cause, FailureCause::UnsupportedKind);
}

}  // namespace
}  // namespace pixmill
