// A real MainWindow, shown offscreen, whose dialogs, browser launch and end
// of process are replaced by recorders.
#pragma once

#include <QAbstractButton>
#include <QListWidgetItem>
#include <QTest>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/qt/main_window.h"
#include "fake_host.h"
#include "support/test_support.h"

namespace pixmill::test {

// An item's tooltip past its first line, the item's whole path: what the
// run said of it (empty before).
inline QString MarkTip(const QListWidgetItem* item) {
  const QString tip = item->toolTip();
  const qsizetype lineEnd = tip.indexOf(QLatin1Char('\n'));
  return lineEnd < 0 ? QString() : tip.mid(lineEnd + 1);
}

class WindowTest : public ScratchTest {
 protected:
  WindowTest() : window(Services()) {}

  void SetUp() override {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  // A test that failed half-way may leave a job held at the gate: let it
  // go and see it end, so it never outlives the window it reports to.
  void TearDown() override {
    release = true;
    if (auto* convert = Find("格式转换"); convert && !convert->isEnabled()) WaitForJobEnd();
  }

  // Holds the first conversion of a job until `release` is set.
  void HoldFirstConversion() {
    recorder.during = [this](int call) {
      if (call != 0) return;
      inJob = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
  }

  // Waits, serving the UI thread, until the job has launched the browser.
  bool WaitForJobEnd(int milliseconds = 30000) {
    return QTest::qWaitFor([this] { return launch.Launched(); }, milliseconds);
  }

  template <class Widget = QWidget>
  Widget* Find(const char* name) {
    return window.findChild<Widget*>(QString::fromUtf8(name));
  }

  void Click(const char* name) {
    auto* button = Find<QAbstractButton>(name);
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
  }

  std::string OutputFolder() const { return dir.File("保存文件") + "/"; }

  // Jobs of this window convert this many files at once.
  static constexpr int kWorkers = 4;

  std::atomic<bool> inJob{false};
  std::atomic<bool> release{false};
  EntryRecorder recorder;
  LaunchProbe launch;
  std::string chosenFolder;
  std::optional<std::string> chosenFile;
  std::string fileDialogFolder;  // where the open-file dialog was asked to start
  std::string browseFolder;      // and where the folder browser was
  std::vector<std::string> messages;
  int endRequests = 0;

 protected:
  WindowServices Services() {
    WindowServices s;
    s.job = {FixedOutputFolder(OutputFolder()), recorder.Make(), launch.Launcher(), kWorkers};
    s.browseForFolder = [this](const std::string&, const std::string& initial) {
      browseFolder = initial;
      return chosenFolder;
    };
    s.chooseFile = [this](const std::string& initial) {
      fileDialogFolder = initial;
      return chosenFile;
    };
    s.showMessage = [this](const std::string& text, const std::string& caption) {
      messages.push_back(text + " / " + caption);
    };
    s.endProcess = [this] { ++endRequests; };
    return s;
  }

 protected:
  MainWindow window;  // last: its services point at the members above
};

}  // namespace pixmill::test
