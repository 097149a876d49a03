// The real window with the real engine: a folder is scanned through
// 查找文件, a format is picked, 格式转换 is clicked, and the files in
// 保存文件 must be what the engine's own entry point writes for them.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QSlider>
#include <QTest>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "app/qt/main_window.h"
#include "codecs/convert.h"
#include "codecs/loader.h"
#include "fake_host.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::Bytes;

struct FormatRun {
  TargetFormat format;
  const char* radio;
};

void PrintTo(const FormatRun& r, std::ostream* os) { *os << r.radio; }

// The window's options in this test: quality 60; for JPEG gray and smoothing 10.
int ConvertDirectly(TargetFormat format, const std::string& source, const std::string& target) {
  const char* s = source.c_str();
  const char* t = target.c_str();
  switch (format) {
    // These arguments must equal what the window passes after the test's clicks: grayscale 1,
    // quality 60, optimize left on, smoothing 10. In the last three calls 60 is again the quality,
    // and the 0 and 5 go with settings the test does not touch.
    case TargetFormat::Jpg: return ConvertToJpeg(s, t, 1, 60, 1, 10);
    case TargetFormat::Bmp: return ConvertToBmp(s, t);
    case TargetFormat::Pbm: return ConvertToPbm(s, t);
    case TargetFormat::Pcx: return ConvertToPcx(s, t);
    case TargetFormat::Pgm: return ConvertToPgm(s, t, 1);
    case TargetFormat::Pic: return ConvertToPic(s, t);
    case TargetFormat::Png: return ConvertToPng(s, t, 24);
    case TargetFormat::Ppm: return ConvertToPpm(s, t, 1);
    case TargetFormat::Sgi: return ConvertToSgi(s, t);
    case TargetFormat::Tif: return ConvertToTiff(s, t, 0);
    case TargetFormat::Webp: return ConvertToWebp(s, t, 60, 0, 5);
    case TargetFormat::Avif: return ConvertToAvif(s, t, 60, 0, 5);
    case TargetFormat::Jxl: return ConvertToJxl(s, t, 60, 0, 5);
  }
  return 0;
}

// WithParamInterface is used instead of TestWithParam because ScratchTest already brings in
// GoogleTest's base class, and a second copy of it would be ambiguous.
class EndToEnd : public test::ScratchTest, public ::testing::WithParamInterface<FormatRun> {};

TEST_P(EndToEnd, ConvertsAScannedFolderIntoTheSaveFolder) {
  const TargetFormat format = GetParam().format;
  const std::string sources = dir.File("图片");
  const std::string reference = dir.File("reference") + "/";
  const std::string output = dir.File("保存文件") + "/";
  // Only these two folders are made here; the output folder is left for the job to make.
  mkdir(sources.c_str(), 0755);
  mkdir(reference.c_str(), 0755);
  test::WriteFile(sources + "/风景.bmp", test::MakeBmp(9, 6));
  // The colours stay within a byte: x reaches 3 and y reaches 4, giving at most 180 and 200. The
  // upper-case extension shows that the scan accepts .BMP as well as .bmp.
  test::WriteFile(sources + "/b.BMP", test::MakeBmp(4, 5, [](int x, int y) {
                    return Rgb{static_cast<std::uint8_t>(x * 60), static_cast<std::uint8_t>(y * 50), 90};
                  }));
  test::WriteFile(sources + "/broken.bmp", {'B', 'M', 0, 0});

  test::LaunchProbe launch;
  // The services are changed before the window is built from them. The probe and the paths they
  // use are declared earlier, so they are destroyed after the window. The folder dialog is
  // answered by a lambda, as a modal one would block the test; a message or an attempt to end the
  // process fails it.
  WindowServices services = DefaultWindowServices();
  services.job.outputFolder = FixedOutputFolder(output);
  services.job.openFolder = launch.Launcher();
  services.browseForFolder = [&](const std::string&, const std::string&) { return sources; };
  services.showMessage = [](const std::string& text, const std::string&) { ADD_FAILURE() << text; };
  services.endProcess = [] { ADD_FAILURE() << "the process would end"; };
  MainWindow window(services);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const auto find = [&](const char* name) { return window.findChild<QWidget*>(QString::fromUtf8(name)); };

  QTest::mouseClick(find("查找文件"), Qt::LeftButton);
  // broken.bmp is counted too: the scan lists it, and only the conversion rejects it.
  ASSERT_EQ(window.ItemCount(), 3);
  QTest::mouseClick(find(GetParam().radio), Qt::LeftButton);
  if (format == TargetFormat::Jpg) {
    static_cast<QCheckBox*>(find("转换为彩色"))->setChecked(false);
    static_cast<QSlider*>(find("柔化条"))->setValue(10);
  }
  static_cast<QSlider*>(find("品质条"))->setValue(60);  // the lossy formats'; the others ignore it
  QTest::mouseClick(find("格式转换"), Qt::LeftButton);
  // qWaitFor keeps the event loop running, so a job that needs the window's thread can go on;
  // blocking in launch.Wait() at this point could hold it up.
  if (!QTest::qWaitFor([&] { return launch.Launched(); }, 120000)) {
    // The window must not go away under a job that still reports to it.
    std::fprintf(stderr, "the conversion job did not finish\n");
    std::abort();
  }
  EXPECT_EQ(launch.Wait(), output);

  const std::string extension = OutputExtension(format);
  for (const std::string name : {"风景", "b", "broken"}) {
    SCOPED_TRACE(name);
    const std::string source = sources + "/" + name + (name == "b" ? ".BMP" : ".bmp");
    // The same source goes straight through the engine, which gives both the expected status and
    // the reference bytes. For "b" only the source name carries .BMP; both targets are "b" plus
    // the format's extension.
    const int status = ConvertDirectly(format, source, reference + name + extension);
    const std::string written = output + name + extension;
    ASSERT_EQ(status, name == "broken" ? SourceUnreadable : Converted);
    if (status != Converted) {
      EXPECT_FALSE(test::Exists(written));
      continue;
    }
    ASSERT_TRUE(test::Exists(written));
    // Byte equality relies on the encoders giving the same output for the same input and options,
    // so a wrong argument from the window can show up here.
    EXPECT_EQ(test::ReadFile(written), test::ReadFile(reference + name + extension));
  }
  EXPECT_TRUE(dir.StoreFiles().empty()) << "pixel stores left behind";
}

std::pair<int, int> PictureSize(const std::string& path) {
  Image image;
  // {0, 0} stands for a file that cannot be loaded and matches neither size expected below.
  if (LoadImageFile(path.c_str(), image) != Converted) return {0, 0};
  return {image.Width(), image.Height()};
}

// photo.bmp and photo.Png converted to PNG into their own folder: photo.Png
// is read before photo.bmp's output replaces it, so the later item's output
// stays and is made from its original source.
class SourcesInTheOutputFolder : public test::ScratchTest {};

TEST_F(SourcesInTheOutputFolder, NoneIsOverwrittenBeforeItIsRead) {
  const std::string folder = dir.File("照片") + "/";
  mkdir(folder.c_str(), 0755);
  // made.bmp stays outside the scanned folder, so the list holds just the two photo files. Their
  // sizes, 5x4 and 3x2, tell later which source the output came from.
  test::WriteFile(dir.File("made.bmp"), test::MakeBmp(5, 4));
  ASSERT_EQ(ConvertToPng(dir.File("made.bmp").c_str(), (folder + "photo.Png").c_str(), 24), Converted);
  test::WriteFile(folder + "photo.bmp", test::MakeBmp(3, 2));

  test::LaunchProbe launch;
  WindowServices services = DefaultWindowServices();
  services.job.outputFolder = FixedOutputFolder(folder);
  services.job.openFolder = launch.Launcher();
  services.browseForFolder = [&](const std::string&, const std::string&) { return folder; };
  services.showMessage = [](const std::string& text, const std::string&) { ADD_FAILURE() << text; };
  services.endProcess = [] { ADD_FAILURE() << "the process would end"; };
  MainWindow window(services);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const auto find = [&](const char* name) { return window.findChild<QWidget*>(QString::fromUtf8(name)); };
  QTest::mouseClick(find("查找文件"), Qt::LeftButton);
  ASSERT_EQ(window.ItemCount(), 2);
  // The order in which the scan lists the files is not assumed; the last item decides which output
  // must remain.
  const std::string later = window.ItemText(1);
  QTest::mouseClick(find("转换为PNG"), Qt::LeftButton);
  QTest::mouseClick(find("格式转换"), Qt::LeftButton);
  if (!QTest::qWaitFor([&] { return launch.Launched(); }, 120000)) {
    std::fprintf(stderr, "the conversion job did not finish\n");
    std::abort();
  }
  launch.Wait();
  // Both items write photo.Png, and the later one's output stays. With photo.Png last the result
  // must be 5x4; 3x2 would mean that it was read after photo.bmp's output had replaced it.
  const bool pngLast = later == folder + "photo.Png";
  ASSERT_TRUE(pngLast || later == folder + "photo.bmp") << later;
  EXPECT_EQ(PictureSize(folder + "photo.Png"), pngLast ? std::make_pair(5, 4) : std::make_pair(3, 2))
      << "the output of " << later << ", made from the original";
}

// The extension starts with a dot, which a test name may not hold; + 1 skips it, so ".Jpg" gives
// "Jpg".
INSTANTIATE_TEST_SUITE_P(
    EveryFormat, EndToEnd,
    ::testing::Values(FormatRun{TargetFormat::Jpg, "转换为JPG"}, FormatRun{TargetFormat::Bmp, "转换为BMP"},
                      FormatRun{TargetFormat::Pbm, "转换为PBM"}, FormatRun{TargetFormat::Pcx, "转换为PCX"},
                      FormatRun{TargetFormat::Pgm, "转换为PGM"}, FormatRun{TargetFormat::Pic, "转换为PIC"},
                      FormatRun{TargetFormat::Png, "转换为PNG"}, FormatRun{TargetFormat::Ppm, "转换为PPM"},
                      FormatRun{TargetFormat::Sgi, "转换为SGI"}, FormatRun{TargetFormat::Tif, "转换为TIF"},
                      FormatRun{TargetFormat::Webp, "转换为WebP"}, FormatRun{TargetFormat::Avif, "转换为AVIF"},
                      FormatRun{TargetFormat::Jxl, "转换为JXL"}),
    [](const auto& info) { return std::string(OutputExtension(info.param.format) + 1); });

}  // namespace
}  // namespace pixmill
