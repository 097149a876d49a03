// The Win32 window's own job, through the real MainWindow as its host, timed
// from the click on 格式转换 to the end of the run (the moment the folder
// would be opened). Runs under Wine with a display: the window is shown and
// paints as it does for a user.
//   win32_window_job_bench FORMAT OUTPUT_DIR PATH...
// FORMAT is a -f name of pixmill-convert (png, jpg, ...), or "list" to only
// list the paths. The PATHs, files or folders, are added as the command line
// adds them, timed with the painting that follows as "list=<seconds>".
// Prints "list=<seconds> items=<n> wall=<seconds> <the summary line's
// tooltip in UTF-8>".
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/output_formats.h"
#include "app/win32/main_window.h"
#include "app/win32/startup.h"
#include "engine/temp_registry.h"

namespace {

using namespace pixmill;
using Clock = std::chrono::steady_clock;

const OutputFormat* RowNamed(const std::string& name) {
  for (const OutputFormat& row : OutputFormats())
    if (name == row.cliName) return &row;
  return nullptr;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Handles what is queued, painting included, as the program's loop would
// before it waits for the next input.
void DrainMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

// The window's texts are in the ANSI code page; the script reads UTF-8.
std::string AnsiToUtf8(const std::string& ansi) {
  const int wideLength = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), wideLength);
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: win32_window_job_bench FORMAT OUTPUT_DIR PATH...\n");
    return 2;
  }
  const bool listOnly = std::string(argv[1]) == "list";
  const OutputFormat* row = listOnly ? &OutputFormats()[0] : RowNamed(argv[1]);
  if (!row) return 2;
  // The start-up of the window program itself.
  GuardTemporaryFiles();
  if (!win32::InitialiseFramework()) return 2;
  RegisterExitRoutine();

  const DWORD uiThread = GetCurrentThreadId();
  Clock::time_point clicked;
  std::atomic<double> runSeconds{0};
  win32::WindowServices services = win32::DefaultWindowServices();
  services.settingsFile.clear();  // the window's defaults, whatever an earlier start kept
  services.job.outputFolder = FixedOutputFolder(std::string(argv[2]) + "\\");
  services.job.openFolder = [&](const std::string&) {
    runSeconds = SecondsSince(clicked);
    PostThreadMessageA(uiThread, WM_QUIT, 0, 0);
  };
  services.endProcess = [] {};
  win32::MainWindow window(services);
  if (!window.Handle()) return 1;
  window.Show();
  DrainMessages();

  const Clock::time_point listing = Clock::now();
  window.AddStartPaths(std::vector<std::string>(argv + 3, argv + argc));
  DrainMessages();
  const double listSeconds = SecondsSince(listing);
  if (listOnly) {
    std::printf("list=%.4f items=%d\n", listSeconds, window.ItemCount());
    std::fflush(stdout);
    EndProcess();
  }

  SendMessageA(window.Control(row->radioCaption), BM_CLICK, 0, 0);
  clicked = Clock::now();
  SendMessageA(window.Control("格式转换"), BM_CLICK, 0, 0);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (window.HandleDialogKeys(message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  const std::string summary = window.TooltipOf(window.Control("透明标签6"));
  std::printf("list=%.4f items=%d wall=%.4f %s\n", listSeconds, window.ItemCount(), runSeconds.load(),
              AnsiToUtf8(summary).c_str());
  std::fflush(stdout);
  // The job thread may still be returning from its last call.
  EndProcess();
}
