#include "app/batch_job.h"

#include <thread>
#include <utility>
#include <vector>

#include "codecs/convert.h"
#include "engine/file_util.h"
#include "platform/platform.h"

namespace pixmill {

std::atomic<int> CurrentItemIndex{0};

namespace {

// In UTF-8 here; the file system sees it in the process's code page.
constexpr char kOutputFolderName[] = "保存文件";

// A non-JPEG job's entry point with its fixed extra argument bound.
EntryPoints::Plain PlainConverter(TargetFormat format, const EntryPoints& e) {
  using namespace std::placeholders;
  switch (format) {
    case TargetFormat::Bmp: return e.bmp;
    case TargetFormat::Pbm: return e.pbm;
    case TargetFormat::Pcx: return e.pcx;
    case TargetFormat::Pgm: return std::bind(e.pgm, _1, _2, 1);   // raw "P5"
    case TargetFormat::Pic: return e.pic;
    case TargetFormat::Png: return std::bind(e.png, _1, _2, 24);  // bits per pixel
    case TargetFormat::Ppm: return std::bind(e.ppm, _1, _2, 1);   // raw "P6"
    case TargetFormat::Sgi: return e.sgi;
    case TargetFormat::Tif: return std::bind(e.tiff, _1, _2, 0);  // colour
    case TargetFormat::Jpg: break;
  }
  return {};
}

// The JPEG job reads the count once, so items added during the run wait
// for the next one; the sliders are read per file.
void ConvertListedJpegs(JobHost& host, const JobSetup& setup) {
  const int grayscale = host.IsColourChecked() ? 0 : 1;
  const int optimize = host.IsOptimizeChecked() ? 1 : 0;
  EnsureOutputFolder(setup.outputFolder);
  const int count = host.ItemCount();
  for (int i = 0; i < count; ++i) {
    const std::string source = host.ItemText(i);
    const std::string target = MakeOutputPath(source, ".Jpg", setup.outputFolder);
    const int quality = host.Quality();
    const int smoothing = host.Smoothing();
    setup.entryPoints.jpeg(source.c_str(), target.c_str(), grayscale, quality, optimize,
                           smoothing);
  }
}

// The other jobs walk the shared cursor to the first empty item, so files
// appended while they run are converted in the same run.
void ConvertWalkedItems(TargetFormat format, JobHost& host, const JobSetup& setup) {
  const EntryPoints::Plain convert = PlainConverter(format, setup.entryPoints);
  const std::string extension = OutputExtension(format);
  for (std::string source = host.ItemText(CurrentItemIndex); !source.empty();
       source = host.ItemText(CurrentItemIndex)) {
    const std::string target = MakeOutputPath(source, extension, setup.outputFolder);
    convert(source.c_str(), target.c_str());
    ++CurrentItemIndex;
  }
}

// The source's pieces between separators, double-byte aware: a separator
// byte that completes a double-byte character does not split.
std::vector<std::string> SplitPath(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t pieceStart = 0;
  for (const std::size_t at : platform::CharacterStarts(text)) {
    if (text[at] != platform::kPathSeparator) continue;
    pieces.push_back(text.substr(pieceStart, at - pieceStart));
    pieceStart = at + 1;
  }
  if (pieceStart < text.size()) pieces.push_back(text.substr(pieceStart));
  return pieces;
}

}  // namespace

const char* OutputExtension(TargetFormat format) {
  switch (format) {
    case TargetFormat::Jpg: return ".Jpg";
    case TargetFormat::Bmp: return ".Bmp";
    case TargetFormat::Pbm: return ".Pbm";
    case TargetFormat::Pcx: return ".Pcx";
    case TargetFormat::Pgm: return ".Pgm";
    case TargetFormat::Pic: return ".Pic";
    case TargetFormat::Png: return ".Png";
    case TargetFormat::Ppm: return ".Ppm";
    case TargetFormat::Sgi: return ".Sgi";
    case TargetFormat::Tif: return ".Tif";
  }
  return "";
}

EntryPoints EngineEntryPoints() {
  EntryPoints e;
  e.jpeg = ConvertToJpeg;
  e.bmp = ConvertToBmp;
  e.pbm = ConvertToPbm;
  e.pcx = ConvertToPcx;
  e.pic = ConvertToPic;
  e.sgi = ConvertToSgi;
  e.pgm = ConvertToPgm;
  e.png = ConvertToPng;
  e.ppm = ConvertToPpm;
  e.tiff = ConvertToTiff;
  return e;
}

std::string OutputFolder() {
  return platform::ProgramDirectory() + platform::kPathSeparator +
         platform::FromUtf8(kOutputFolderName) + platform::kPathSeparator;
}

JobSetup DefaultJobSetup() {
  // Whether the browser starts is of no consequence to the run.
  return {OutputFolder(), EngineEntryPoints(),
          [](const std::string& folder) { platform::OpenInFileBrowser(folder); }};
}

void EnsureOutputFolder(const std::string& folder) {
  if (!FileExists(folder)) platform::MakeDirectory(folder);
}

std::string MakeOutputPath(const std::string& source, const std::string& extension,
                           const std::string& outputFolder) {
  const std::vector<std::string> pieces = SplitPath(source);
  const std::string fileName = pieces.empty() ? std::string() : pieces.back();
  const std::string name = fileName.size() > 4 ? fileName.substr(0, fileName.size() - 4) : "";
  return outputFolder + name + extension;
}

void BatchJob(TargetFormat format, JobHost& host, const JobSetup& setup) {
  host.EnterBusy();
  if (format == TargetFormat::Jpg) {
    ConvertListedJpegs(host, setup);
  } else {
    ConvertWalkedItems(format, host, setup);
  }
  host.LeaveBusy();
  if (setup.openFolder) setup.openFolder(setup.outputFolder);
}

void StartConversion(JobHost& host, const JobSetup& setup) {
  EnsureOutputFolder(setup.outputFolder);
  CurrentItemIndex = 0;
  for (const TargetFormat format : kTargetFormats) {
    if (!host.IsFormatChecked(format)) continue;
    // Closes the gap before the job's own EnterBusy, in which a second click
    // would start a second job on the same cursor.
    host.SetConvertEnabled(false);
    std::thread([format, &host, setup] { BatchJob(format, host, setup); }).detach();
    return;
  }
}

}  // namespace pixmill
