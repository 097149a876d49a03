// The Win32 window and its options dialog in each language: every caption
// is the catalogue's and none is wider than its control, measured with the
// control's own font; the language chosen in the options dialog is the one
// the next start speaks.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "app/win32/controls.h"
#include "app/win32/main_window.h"
#include "app/win32/options_dialog.h"
#include "app/win32/startup.h"
#include "app/window_settings.h"
#include "message_pump.h"
#include "platform/platform.h"
#include "platform/win32_text.h"
#include "support/test_support.h"

namespace pixmill::win32 {
namespace {

const char* NameOf(Language language) { return language == Language::Chinese ? "Chinese" : "English"; }

// The control's text as UTF-8, as the window gave it.
std::string TextOf(HWND control) { return WindowTextOf(control); }

std::string ClassOf(HWND control) {
  char name[64] = "";
  GetClassNameA(control, name, sizeof name);
  return name;
}

// The widest line of the control's text in its own font.
int TextWidth(HWND control) {
  const HDC dc = GetDC(control);
  const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  const std::string text = TextOf(control);
  int widest = 0;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::wstring wide = platform::Wide(line);
    SIZE extent{};
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &extent);
    widest = std::max(widest, static_cast<int>(extent.cx));
    start = end + 1;
  }
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return widest;
}

// What the text needs beside a mark, a frame's indent or a button's edges.
int NeededWidth(HWND control) {
  const int text = TextWidth(control);
  if (ClassOf(control) == "PixmillGroup") return 8 + text + 2;  // the caption's indent and gap
  if (_stricmp(ClassOf(control).c_str(), "Button") != 0) return text;
  switch (GetWindowLongA(control, GWL_STYLE) & BS_TYPEMASK) {
    case BS_AUTORADIOBUTTON:
    case BS_RADIOBUTTON:
    case BS_AUTOCHECKBOX:
    case BS_CHECKBOX: return GetSystemMetrics(SM_CXMENUCHECK) + 3 + text;
    case BS_GROUPBOX: return 2 * 8 + text;
    default: return text + 2 * 4;  // push buttons, drawn or standard
  }
}

int ClientWidth(HWND control) {
  RECT client;
  GetClientRect(control, &client);
  return client.right;
}

// Speaks the test's language before the window is made, the reference after.
class LanguageFirst {
 public:
  explicit LanguageFirst(Language language) { SetLanguage(language); }
  ~LanguageFirst() { SetLanguage(Language::Chinese); }
};

WindowServices QuietServices() {
  WindowServices s = DefaultWindowServices();
  s.settingsFile.clear();  // never the account's own file
  s.showMessage = [](const std::string& text, const std::string&) { ADD_FAILURE() << text; };
  s.endProcess = [] {};
  return s;
}

class Win32InLanguage : public ::testing::WithParamInterface<Language>, public LanguageFirst, public test::ScratchTest {
 protected:
  Win32InLanguage() : LanguageFirst(GetParam()), window(QuietServices()) {}
  MainWindow window;
};

TEST_P(Win32InLanguage, EveryCaptionIsTheCataloguesAndFitsItsControl) {
  for (const ControlRow& row : WindowControls()) {
    const HWND control = window.Control(row.id);
    ASSERT_NE(control, nullptr) << row.name;
    const std::string caption = ControlCaption(row);
    if (row.kind == ControlKind::Edit || caption.empty()) continue;
    EXPECT_EQ(TextOf(control), caption) << row.name;
    EXPECT_LE(NeededWidth(control), ClientWidth(control)) << row.name << ": " << caption;
  }
}

HWND (*const openDialog)() = OpenOptionsDialog;
std::vector<std::string> dialogProblems;
std::vector<std::string> dialogClicks;  // controls to click, then 确定

void CALLBACK CheckDialog(HWND, UINT, UINT_PTR timer, DWORD) {
  const HWND dialog = openDialog();
  if (!dialog) return;
  KillTimer(nullptr, timer);
  if (const std::string title = TextOf(dialog); title != UiText(TextId::OptionsCaption))
    dialogProblems.push_back("title " + title);
  for (const OptionControl& c : OptionsDialogControls()) {
    const HWND control = OptionsDialogControl(dialog, c.name);
    if (!control || c.caption == TextId::None) continue;
    // The 保存文件 choice names the folder really used when not beside the program.
    if (c.name != std::string(option_names::kSaveFolderRadio) && TextOf(control) != UiText(c.caption))
      dialogProblems.push_back(std::string(c.name) + " shows " + TextOf(control));
    if (NeededWidth(control) > ClientWidth(control))
      dialogProblems.push_back(std::string(c.name) + " needs " + std::to_string(NeededWidth(control)) + " of " +
                               std::to_string(ClientWidth(control)));
  }
  for (const std::string& name : dialogClicks) SendMessageW(OptionsDialogControl(dialog, name), BM_CLICK, 0, 0);
  SendMessageA(OptionsDialogControl(dialog, option_names::kOk), BM_CLICK, 0, 0);
}

// Opens the options dialog from the window's button; checks it, clicks
// `clicks` and closes it with 确定.
std::vector<std::string> InOptionsDialog(MainWindow& window, std::vector<std::string> clicks = {}) {
  dialogProblems.clear();
  dialogClicks = std::move(clicks);
  SetTimer(nullptr, 0, 10, CheckDialog);
  SendMessageA(window.Control(ControlId::OptionsButton), BM_CLICK, 0, 0);
  return dialogProblems;
}

TEST_P(Win32InLanguage, OptionsDialogCaptionsAreTheCataloguesAndFit) {
  EXPECT_EQ(InOptionsDialog(window), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Languages, Win32InLanguage, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

class Win32LanguageChoice : public test::ScratchTest {};

TEST_F(Win32LanguageChoice, TheChosenLanguageIsKeptAcrossStarts) {
  const std::string settings = dir.File("config") + "\\pixmill.ini";
  std::vector<std::string> said;
  {
    WindowServices services = QuietServices();
    services.settingsFile = settings;
    services.showMessage = [&](const std::string& text, const std::string&) { said.push_back(text); };
    MainWindow first(services);
    EXPECT_EQ(InOptionsDialog(first, {"英文界面"}), std::vector<std::string>{});
    first.EndRequested();
  }
  EXPECT_EQ(said, std::vector<std::string>{UiText(TextId::LanguageAtNextStart)});
  EXPECT_EQ(LoadSettings(settings).run.language, LanguageChoice::English);
  EXPECT_EQ(StartLanguage(settings), Language::English);
  {
    MainWindow second(QuietServices());
    EXPECT_EQ(TextOf(second.Control(ControlId::ConvertButton)), "Convert");
  }
  WindowSettings chinese;
  chinese.run.language = LanguageChoice::Chinese;
  ASSERT_TRUE(SaveSettings(settings, chinese));
  EXPECT_EQ(StartLanguage(settings), Language::Chinese);
  SetLanguage(Language::Chinese);
}

}  // namespace
}  // namespace pixmill::win32
