// The batch conversion job behind the button 格式转换: it walks the file
// list on a worker thread and converts every item into the chosen format.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace pixmill {

// In the order in which StartConversion tests the radio buttons.
enum class TargetFormat { Jpg, Bmp, Pbm, Pcx, Pgm, Pic, Png, Ppm, Sgi, Tif };

inline constexpr std::array<TargetFormat, 10> kTargetFormats = {
    TargetFormat::Jpg, TargetFormat::Bmp, TargetFormat::Pbm, TargetFormat::Pcx,
    TargetFormat::Pgm, TargetFormat::Pic, TargetFormat::Png, TargetFormat::Ppm,
    TargetFormat::Sgi, TargetFormat::Tif};

// ".Jpg", ".Bmp", ... as written into output names.
const char* OutputExtension(TargetFormat format);

// Everything the job and the file selection do to the window. The job calls
// it from its own thread, so the window's implementation must run each call
// on the UI thread; the file-selection part is only called on the UI thread.
class JobHost {
 public:
  virtual ~JobHost() = default;

  // 文件列表: item paths are the file system's bytes.
  virtual int ItemCount() = 0;
  virtual std::string ItemText(int index) = 0;  // empty when out of range
  virtual bool IsFormatChecked(TargetFormat format) = 0;
  virtual bool IsColourChecked() = 0;    // 转换为彩色
  virtual bool IsOptimizeChecked() = 0;  // 优化编码
  virtual int Quality() = 0;             // 品质条
  virtual int Smoothing() = 0;           // 柔化条
  virtual void SetConvertEnabled(bool enabled) = 0;  // 格式转换
  // Disables 查找文件 and 格式转换, then shows 外形框1.
  virtual void EnterBusy() = 0;
  // Enables 查找文件, 格式转换 and the window, then hides 外形框1.
  virtual void LeaveBusy() = 0;

  // File selection.
  virtual void AppendItem(const std::string& path) = 0;
  virtual void ClearItems() = 0;
  virtual std::string FolderText() = 0;  // 目录
  virtual void SetFolderText(const std::string& text) = 0;
  // The open-file dialog 通用对话框1; nothing when cancelled.
  virtual std::optional<std::string> ChooseSourceFile() = 0;
  // The folder browser; the empty text when cancelled.
  virtual std::string ChooseFolder(const std::string& title, const std::string& initial) = 0;
  virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
};

// The engine's conversion entry points, one slot per signature, so tests can
// record the calls. Results are ConvertStatus values, which the job ignores.
struct EntryPoints {
  using Plain = std::function<int(const char* source, const char* target)>;
  using WithFlag = std::function<int(const char* source, const char* target, int value)>;
  using Jpeg = std::function<int(const char* source, const char* target, int grayscale,
                                 int quality, int optimize, int smoothing)>;
  Jpeg jpeg;
  Plain bmp, pbm, pcx, pic, sgi;
  WithFlag pgm, png, ppm, tiff;
};

EntryPoints EngineEntryPoints();

// Where one job writes and what it opens at the end.
struct JobSetup {
  std::string outputFolder;  // ends in a separator
  EntryPoints entryPoints;
  std::function<void(const std::string& folder)> openFolder;
};

// ProgramDirectory + "/保存文件/".
std::string OutputFolder();

// The engine, OutputFolder and the system's file browser.
JobSetup DefaultJobSetup();

// The list-walking jobs' cursor; also reset by the folder scan.
extern std::atomic<int> CurrentItemIndex;

// Creates the folder (one level) when nothing is there; failures are left to
// show up as failed conversions.
void EnsureOutputFolder(const std::string& folder);

// outputFolder + the source's file name less its last four bytes + extension.
std::string MakeOutputPath(const std::string& source, const std::string& extension,
                           const std::string& outputFolder);

// The job body of one format, run on the calling thread.
void BatchJob(TargetFormat format, JobHost& host, const JobSetup& setup);

// Handler of 格式转换 (UI thread): starts the job of the checked format on a
// detached thread and returns at once. `host` must outlive the job.
void StartConversion(JobHost& host, const JobSetup& setup);

}  // namespace pixmill
