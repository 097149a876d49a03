// The Win32 window, created hidden and driven through its window handles:
// the layout, the option controls, the file buttons and a real job.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/file_selection.h"
#include "app/win32/controls.h"
#include "app/win32/main_window.h"
#include "app/win32/skin.h"
#include "platform/win32_text.h"
#include "platform/platform.h"
#include "codecs/convert.h"
#include "fake_host.h"
#include "message_pump.h"
#include "support/test_support.h"

namespace pixmill {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in ControlRow's
// namespace and not move into the anonymous one below. A failing layout case then shows the row's
// name in place of a dump of its bytes.
void PrintTo(const ControlRow& row, std::ostream* os) { *os << row.name; }

namespace win32 {
namespace {

// The control of the window's table named `name`; the test fails on a name
// the table does not have.
ControlId Id(const char* name) {
  for (const ControlRow& row : WindowControls())
    if (std::string_view(row.name) == name) return row.id;
  // ADD_FAILURE does not leave the function, so a value is still needed. The test runs on with the
  // window's own id and is reported as failed.
  ADD_FAILURE() << "no control " << name;
  return ControlId::Window;
}

// UTF-8 never decodes to more UTF-16 units than it has bytes, so size + 1 is enough: "75 度" is 6
// bytes and becomes 4 units. The length is passed explicitly, so no terminator is counted. For an
// empty string the call returns 0 and the result is empty.
std::wstring Wide(const std::string& utf8) {
  std::wstring wide(utf8.size() + 1, L'\0');
  wide.resize(static_cast<std::size_t>(MultiByteToWideChar(
      CP_UTF8, 0, utf8.c_str(), static_cast<int>(utf8.size()), wide.data(), static_cast<int>(wide.size()))));
  return wide;
}

// The reported length leaves out the terminator, which the copy needs room for, hence the + 1. The
// second call returns the number of characters really copied, and the string is cut to that.
std::wstring WideText(HWND control) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::string ClassOf(HWND control) {
  char name[64] = "";
  GetClassNameA(control, name, sizeof name);
  return name;
}

RECT PlaceInParent(HWND control) {
  RECT place;
  GetWindowRect(control, &place);
  // A RECT has the memory layout of two POINTs, so a count of 2 converts both corners from screen
  // to parent client coordinates in one call.
  MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&place), 2);
  return place;
}


// Each test gets a window of its own whose effects on the outside are replaced: the recorder
// stands in for the conversions, the probe catches the opening of the output folder, and the
// dialogs answer from chosenFolder and chosenFile. A test sets those answers before a click and
// afterwards reads what was recorded in messages, endRequests and the initial folders.
class Win32WindowTest : public test::ScratchTest {
 protected:
  Win32WindowTest() : window(Services()) {}

  // Also covers a test that a failed ASSERT ended in mid-run. The held conversion is let go first,
  // then messages are pumped until the run has ended, because the job's callbacks use this
  // fixture's members and must not outlive them.
  void TearDown() override {
    release = true;
    // A click on the convert button disables it at once, so a disabled button means that a run is
    // still on. Without a run there is no launch to wait for.
    if (!IsWindowEnabled(Ctl("格式转换"))) PumpUntil([this] { return launch.Launched(); });
  }

  HWND Ctl(const char* name) {
    const HWND control = window.Control(Id(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  // BM_CLICK is sent, not posted, so the window's handler has finished when this returns and its
  // direct effects can be checked on the next line. A conversion is merely started by then; its
  // progress needs PumpUntil.
  void Click(const char* name) { SendMessageA(Ctl(name), BM_CLICK, 0, 0); }
  bool Checked(const char* name) { return SendMessageA(Ctl(name), BM_GETCHECK, 0, 0) == BST_CHECKED; }
  int SliderPosition(const char* name) { return static_cast<int>(SendMessageA(Ctl(name), TBM_GETPOS, 0, 0)); }
  // A key on a slider, as the user presses it: the slider notifies the
  // window, which updates the label.
  void Key(const char* name, WPARAM key) {
    SendMessageA(Ctl(name), WM_KEYDOWN, key, 0);
    SendMessageA(Ctl(name), WM_KEYUP, key, 0);
  }
  // Looks at the control's own WS_VISIBLE bit. IsWindowVisible would also be false for each
  // control of a hidden main window, and most tests never show theirs.
  bool Visible(const char* name) { return GetWindowLongA(Ctl(name), GWL_STYLE) & WS_VISIBLE; }

  // Stops the run inside its first conversion, so that a test can act while the job is surely
  // busy. Call it before the click that starts the run, wait for inJob, and set release to let the
  // run go on.
  void HoldFirstConversion() {
    recorder.during = [this](int call) {
      // Calls are numbered from 0, so the second and later files pass straight through.
      if (call != 0) return;
      inJob = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
  }

  std::string OutputFolder() const { return dir.File("保存文件") + "\\"; }

  // Both flags cross threads: the conversion sets inJob and polls release while the test's thread
  // pumps messages.
  std::atomic<bool> inJob{false};
  std::atomic<bool> release{false};
  test::EntryRecorder recorder;
  test::LaunchProbe launch;
  // The folder dialog's answer. An empty string means that no folder was chosen, which clears the
  // folder box and brings up a message.
  std::string chosenFolder;
  std::optional<std::string> chosenFile;
  std::string fileDialogFolder;  // where the open-file dialog was asked to start
  std::string browseFolder;      // and where the folder browser was
  std::vector<std::string> messages;
  // Requests to end are counted and not carried out, so the test process lives on and the same
  // window can be closed more than once.
  int endRequests = 0;

 protected:
  // Can be called again to build further windows, as the settings test does. The callbacks capture
  // the fixture, so all such windows share its answers and records.
  WindowServices Services() {
    WindowServices s;
    // One file at a time, so a held conversion holds the whole run.
    s.job = {FixedOutputFolder(OutputFolder()), recorder.Make(), launch.Launcher(), 1};
    s.browseForFolder = [this](const std::string&, const std::string& initial) {
      browseFolder = initial;
      return chosenFolder;
    };
    s.chooseFile = [this](const std::string& initial) {
      fileDialogFolder = initial;
      return chosenFile;
    };
    s.showMessage = [this](const std::string& text, const std::string& caption) {
      // Text and caption are joined so that one string comparison covers both, as in "请选择图片目录 /
      // 信息：".
      messages.push_back(text + " / " + caption);
    };
    s.endProcess = [this] { ++endRequests; };
    return s;
  }

 protected:
  MainWindow window;  // last: its services point at the members above
};

// Zero could not serve here, as it is BS_PUSHBUTTON, a real button type. A style masked with
// BS_TYPEMASK is never negative, so -1 cannot be mistaken for one.
constexpr LONG kNotButton = -1;

// The window class, and a button's type, each kind of the window's table is
// built as.
std::pair<std::string, LONG> Win32ClassOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::TitleLabel:
    case ControlKind::Label:
    case ControlKind::LinesLabel:
    case ControlKind::NoticeLabel:
    case ControlKind::NoticeLinesLabel: return {"Static", kNotButton};
    case ControlKind::TitleButton:
    case ControlKind::PushButton: return {"Button", BS_OWNERDRAW};
    case ControlKind::Panel:
    case ControlKind::NoticePanel: return {"PixmillPanel", kNotButton};
    case ControlKind::Group: return {"PixmillGroup", kNotButton};
    case ControlKind::ListBox: return {"ListBox", kNotButton};
    case ControlKind::Edit: return {"Edit", kNotButton};
    case ControlKind::Radio: return {"Button", BS_AUTORADIOBUTTON};
    case ControlKind::Check: return {"Button", BS_AUTOCHECKBOX};
    case ControlKind::Slider: return {"msctls_trackbar32", kNotButton};
    case ControlKind::Progress: return {"msctls_progress32", kNotButton};
  }
  // Reached by a kind without a case above. The empty class name matches no window, so the layout
  // test fails for such a control until its kind is added.
  return {};
}

// Runs once for each row of the window's table, with a new window each time, so one misplaced
// control fails under its own index and does not hide the others.
class Win32Layout : public Win32WindowTest, public ::testing::WithParamInterface<ControlRow> {};

TEST_P(Win32Layout, ControlHasItsClassPlaceAndInitialText) {
  const ControlRow& c = GetParam();
  const HWND w = window.Control(c.id);
  ASSERT_NE(w, nullptr);
  const auto [windowClass, buttonType] = Win32ClassOf(c.kind);
  EXPECT_STRCASEEQ(ClassOf(w).c_str(), windowClass.c_str());
  if (buttonType != kNotButton) {
    EXPECT_EQ(GetWindowLongA(w, GWL_STYLE) & BS_TYPEMASK, buttonType);
  }
  EXPECT_EQ(GetParent(w), window.Control(c.parent));
  const RECT place = PlaceInParent(w);
  EXPECT_EQ(std::tuple(place.left, place.top, place.right - place.left, place.bottom - place.top),
            std::tuple(c.place.x, c.place.y, c.place.width, c.place.height));
  if (const std::string caption = ControlCaption(c); !caption.empty()) {
    EXPECT_EQ(WideText(w), Wide(caption));
  }
  EXPECT_EQ(Visible(c.name), !c.hidden);
  EXPECT_TRUE(IsWindowEnabled(w));
}

// Test names may hold ASCII letters, digits and underscores, which rules out the Chinese control
// names. The index is used instead, and PrintTo supplies the name when a case fails.
INSTANTIATE_TEST_SUITE_P(EveryControl, Win32Layout, ::testing::ValuesIn(WindowControls().begin(), WindowControls().end()),
                         [](const auto& info) { return "control_" + std::to_string(info.index); });

// In UTF-16, so they read right whatever the system's code page; the
// window's own texts stay UTF-8.
TEST_F(Win32WindowTest, TextsReachTheControlsInUtf16OnAnyCodePage) {
  EXPECT_EQ(WideText(Ctl("格式转换")), L"格式转换");
  EXPECT_EQ(WideText(Ctl("质量标签")), L"75 度");
  EXPECT_EQ(window.OpenFileFilter(), "图片文件(*.*)");
  EXPECT_TRUE(IsWindowUnicode(Ctl("文件列表")));
}

// At 100, 125, 150 and 200 %, every one-line caption fits its control at
// that scale, measured in the font of that scale, in every language:
// nothing is clipped.
TEST(Win32Scaling, EveryCaptionFitsItsControlAtEveryScale) {
  const HDC dc = GetDC(nullptr);
  for (const Language language : kLanguages) {
  SetLanguage(language);
  for (const UINT dpi : {96u, 120u, 144u, 192u}) {
    for (const ControlRow& row : WindowControls()) {
      const bool box = row.kind == ControlKind::Radio || row.kind == ControlKind::Check;
      if (!box && row.kind != ControlKind::Label && row.kind != ControlKind::PushButton) continue;
      if (ControlCaption(row).empty()) continue;
      const HFONT font = Skin::Get().UiFont(dpi);
      const HGDIOBJ old = SelectObject(dc, font);
      const std::wstring caption = Wide(ControlCaption(row));
      SIZE extent{};
      GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
      SelectObject(dc, old);
      // A radio button's or check box's mark and the gap after it.
      const int room = Scaled(row.place.width, dpi) - (box ? Scaled(18, dpi) : 0);
      EXPECT_GT(extent.cx, 0) << row.name;
      EXPECT_LE(extent.cx, room) << row.name << " at " << dpi << " dpi";
      EXPECT_LE(extent.cy, Scaled(row.place.height, dpi) + 2) << row.name << " at " << dpi << " dpi";
    }
  }
  }
  SetLanguage(Language::Chinese);
  ReleaseDC(nullptr, dc);
}

// Moved to a screen of 150 %, the window takes the new scale: its size, the
// places of its controls, their fonts and the list's rows; and back.
TEST_F(Win32WindowTest, ADpiChangeLaysTheWindowOutAtTheNewScale) {
  const HWND w = window.Handle();
  const auto sizeOf = [](HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    return std::pair(static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top));
  };
  const auto fontHeight = [](HWND h) {
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0)), sizeof font, &font);
    return std::abs(font.lfHeight);
  };
  const UINT start = DpiOf(w);
  for (const UINT dpi : {144u, start}) {
    SCOPED_TRACE(dpi);
    RECT suggested{10, 20, 10 + Scaled(kWindowPlace.width, dpi), 20 + Scaled(kWindowPlace.height, dpi)};
    SendMessageW(w, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(sizeOf(w), std::pair(Scaled(kWindowPlace.width, dpi), Scaled(kWindowPlace.height, dpi)));
    const ControlRow& convert = ControlOf(ControlId::ConvertButton);
    const RECT place = PlaceInParent(Ctl("格式转换"));
    EXPECT_EQ(static_cast<int>(place.left), Scaled(convert.place.x, dpi));
    EXPECT_EQ(static_cast<int>(place.right - place.left), Scaled(convert.place.width, dpi));
    EXPECT_EQ(static_cast<int>(fontHeight(Ctl("格式转换"))), Scaled(12, dpi));
    EXPECT_EQ(SendMessageW(Ctl("文件列表"), LB_GETITEMHEIGHT, 0, 0), Scaled(18, dpi));
  }
}

// Both programs carry the application manifest the system reads before
// they start: per-monitor DPI awareness, common controls 6, long paths.
TEST(Win32Programs, BothCarryTheirManifest) {
  for (const char* program : {PIXMILL_WINDOW_EXE, PIXMILL_CLI_EXE}) {
    SCOPED_TRACE(program);
    const HMODULE module = LoadLibraryExW(platform::Wide(test::HostPath(program)).c_str(), nullptr,
                                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(module);
    const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_TRUE(found) << "no manifest of the process (id 1)";
    const HGLOBAL loaded = LoadResource(module, found);
    const std::string text(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
    for (const char* part : {"<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2",
                             "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                             ">true</longPathAware>", "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"})
      EXPECT_NE(text.find(part), std::string::npos) << part;
    FreeLibrary(module);
  }
}

TEST_F(Win32WindowTest, WindowHasItsCaptionPlaceShapeTranslucencyAndIcon) {
  const HWND w = window.Handle();
  EXPECT_EQ(std::wstring(kMainWindowClass), L"PixmillMainWindow");
  EXPECT_EQ(ClassOf(w), "PixmillMainWindow");
  EXPECT_EQ(WideText(w), L"Pixmill V 1.1.0");
  RECT outer;
  GetWindowRect(w, &outer);
  EXPECT_EQ(std::tuple(outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top),
            std::tuple(50, 50, 647, 391));
  EXPECT_FALSE(GetWindowLongA(w, GWL_STYLE) & WS_CAPTION);
  EXPECT_FALSE(IsWindowVisible(w));  // until Show()

  // A control parent, so Tab and the arrows reach the controls inside its
  // panels.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(w, GWL_EXSTYLE)) & ~WS_EX_ACCEPTFILES,
            DWORD{WS_EX_LAYERED | WS_EX_CONTROLPARENT});
  BYTE alpha = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(w, nullptr, &alpha, &flags));
  EXPECT_EQ(alpha, 234);
  EXPECT_EQ(flags, DWORD{LWA_ALPHA});

  const HRGN region = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(w, region), ERROR);
  // Pixel by pixel: Wine keeps the same area in other rectangles, which
  // EqualRgn does not see as equal.
  const HRGN expected = CreateRoundRectRgn(0, 0, 647, 391, 15, 15);
  int differing = 0;
  for (int y = -1; y <= 392; ++y) {
    for (int x = -1; x <= 648; ++x) differing += !PtInRegion(region, x, y) != !PtInRegion(expected, x, y);
  }
  EXPECT_EQ(differing, 0);
  EXPECT_TRUE(PtInRegion(region, 323, 195));
  EXPECT_FALSE(PtInRegion(region, 0, 0));
  EXPECT_FALSE(PtInRegion(region, 646, 390));
  DeleteObject(expected);
  DeleteObject(region);

  // The icon resource holds 16, 32, 48 and 64 px images in 32-bit colour.
  const HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
  ASSERT_NE(found, nullptr);
  const auto* group = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
  ASSERT_NE(group, nullptr);
  const int count = group[4] | group[5] << 8;
  std::vector<std::pair<int, int>> images;  // edge, bits per pixel
  for (int i = 0; i < count; ++i) {
    const BYTE* entry = group + 6 + 14 * i;
    images.emplace_back(entry[0] ? entry[0] : 256, entry[6] | entry[7] << 8);
  }
  EXPECT_EQ(images, (std::vector<std::pair<int, int>>{{16, 32}, {32, 32}, {48, 32}, {64, 32}}));
  EXPECT_NE(GetClassLongPtrA(w, GCLP_HICON), 0);
}

TEST_F(Win32WindowTest, OptionControlsStartAsLaidOut) {
  int checked = 0;
  for (const char* radio : {"转换为JPG", "转换为BMP", "转换为TIF", "转换为PNG", "转换为PPM",
                            "转换为PGM", "转换为PBM", "转换为PCX", "转换为PIC", "转换为SGI"}) {
    checked += Checked(radio);
  }
  EXPECT_EQ(checked, 1);
  EXPECT_TRUE(Checked("转换为JPG"));
  EXPECT_TRUE(window.IsFormatChecked(TargetFormat::Jpg));
  EXPECT_TRUE(Checked("转换为彩色"));
  EXPECT_TRUE(Checked("优化编码"));
  const auto range = [this](const char* name) {
    return std::tuple(static_cast<int>(SendMessageA(Ctl(name), TBM_GETRANGEMIN, 0, 0)),
                      static_cast<int>(SendMessageA(Ctl(name), TBM_GETRANGEMAX, 0, 0)), SliderPosition(name));
  };
  EXPECT_EQ(range("品质条"), std::tuple(1, 100, 75));
  EXPECT_EQ(range("柔化条"), std::tuple(0, 100, 0));
  EXPECT_EQ(window.Position(ControlId::QualitySlider), 75);
  EXPECT_EQ(window.Position(ControlId::SmoothingSlider), 0);
  EXPECT_EQ(SendMessageA(Ctl("文件列表"), LB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(window.ItemCount(), 0);
}

struct RadioCase {
  const char* name;
  TargetFormat format;
};

class Win32Radio : public Win32WindowTest, public ::testing::WithParamInterface<RadioCase> {};

TEST_P(Win32Radio, ChecksItsFormatAloneAndSwitchesTheJpegOptions) {
  const RadioCase& c = GetParam();
  // Unchecked by a click, so the window knows it: a control the format turns
  // off or on is drawn again from what the window holds.
  Click("优化编码");
  SendMessageA(Ctl("品质条"), TBM_SETPOS, TRUE, 33);

  Click(c.name);
  EXPECT_TRUE(Checked(c.name));
  for (const OutputFormat& row : OutputFormats()) {
    EXPECT_EQ(window.IsFormatChecked(row.id), row.id == c.format) << row.radioCaption;
  }
  // The quality group serves the lossy formats; of it WebP, AVIF and JPEG
  // XL take the quality slider alone.
  const bool jpeg = c.format == TargetFormat::Jpg;
  const bool encoder = TakesQuality(c.format);
  EXPECT_EQ(IsWindowEnabled(Ctl("质量选择")) != 0, jpeg || encoder);
  if (encoder) {
    EXPECT_TRUE(IsWindowEnabled(Ctl("品质条")));
    EXPECT_FALSE(IsWindowEnabled(Ctl("柔化条")));
    EXPECT_FALSE(IsWindowEnabled(Ctl("转换为彩色")));
  }
  Click("转换为JPG");
  EXPECT_TRUE(IsWindowEnabled(Ctl("质量选择")));
  EXPECT_FALSE(Checked(c.name) && c.format != TargetFormat::Jpg);

  // The options inside keep their values meanwhile.
  EXPECT_TRUE(Checked("转换为彩色"));
  EXPECT_FALSE(Checked("优化编码"));
  EXPECT_EQ(SliderPosition("品质条"), 33);
}

INSTANTIATE_TEST_SUITE_P(
    EveryRadio, Win32Radio,
    ::testing::Values(RadioCase{"转换为JPG", TargetFormat::Jpg}, RadioCase{"转换为BMP", TargetFormat::Bmp},
                      RadioCase{"转换为PBM", TargetFormat::Pbm}, RadioCase{"转换为PCX", TargetFormat::Pcx},
                      RadioCase{"转换为PGM", TargetFormat::Pgm}, RadioCase{"转换为PIC", TargetFormat::Pic},
                      RadioCase{"转换为PNG", TargetFormat::Png}, RadioCase{"转换为PPM", TargetFormat::Ppm},
                      RadioCase{"转换为SGI", TargetFormat::Sgi}, RadioCase{"转换为TIF", TargetFormat::Tif},
                      RadioCase{"转换为WebP", TargetFormat::Webp}, RadioCase{"转换为AVIF", TargetFormat::Avif},
                      RadioCase{"转换为JXL", TargetFormat::Jxl}),
    [](const auto& info) { return "radio_" + std::to_string(info.index); });

TEST_F(Win32WindowTest, SliderLabelsFollowKeysButNotTheEndOfADrag) {
  Key("品质条", VK_HOME);
  EXPECT_EQ(WideText(Ctl("质量标签")), L"1 \u5EA6");
  Key("品质条", VK_NEXT);  // a page step
  EXPECT_EQ(WideText(Ctl("质量标签")), L"11 \u5EA6");
  Key("柔化条", VK_END);
  EXPECT_EQ(WideText(Ctl("柔化标签")), L"100 \u5EA6");
  Key("柔化条", VK_LEFT);
  EXPECT_EQ(WideText(Ctl("柔化标签")), L"99 \u5EA6");
  EXPECT_EQ(window.Position(ControlId::SmoothingSlider), 99);

  // A drag step updates the label; the notice that ends the drag does not.
  SendMessageA(Ctl("品质条"), TBM_SETPOS, TRUE, 42);
  SendMessageA(window.Handle(), WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 42), reinterpret_cast<LPARAM>(Ctl("品质条")));
  EXPECT_EQ(WideText(Ctl("质量标签")), L"42 \u5EA6");
  SendMessageA(Ctl("品质条"), TBM_SETPOS, TRUE, 50);
  SendMessageA(window.Handle(), WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(Ctl("品质条")));
  EXPECT_EQ(WideText(Ctl("质量标签")), L"42 \u5EA6");
}

TEST_F(Win32WindowTest, TitleLineMovesTheWindowAndTheImageButtonsCloseAndMinimize) {
  RECT title;
  GetWindowRect(Ctl("透明标签7"), &title);
  // WM_NCHITTEST takes screen coordinates, which is what GetWindowRect returned. The answer
  // HTCAPTION makes Windows drag the window as if by a title bar, which this window does not have.
  const auto hit = [this](LONG x, LONG y) {
    return SendMessageA(window.Handle(), WM_NCHITTEST, 0, MAKELPARAM(x, y));
  };
  EXPECT_EQ(hit(title.left + 3, title.top + 3), HTCAPTION);
  EXPECT_EQ(hit(title.right + 20, title.top + 3), HTCLIENT);

  Click("控件_图形按钮_最小化");  // hidden: nothing to minimize
  EXPECT_FALSE(IsIconic(window.Handle()));
  window.Show();
  Click("控件_图形按钮_最小化");
  EXPECT_TRUE(IsIconic(window.Handle()));
  EXPECT_EQ(endRequests, 0);
  ShowWindow(window.Handle(), SW_HIDE);
  // endProcess merely counts here, so the window is still there after the close button and can
  // take the WM_CLOSE below, bringing the count to 2.
  Click("控件_图形按钮_关闭");
  EXPECT_EQ(endRequests, 1);
  SendMessageA(window.Handle(), WM_CLOSE, 0, 0);  // Alt+F4 and the task bar end it too
  EXPECT_EQ(endRequests, 2);
}

// The fill colour of an image away from its glyphs and captions.
DWORD FillPixel(HBITMAP image) {
  BITMAP bits{};
  // bmBits is null unless the image is a DIB section, and the pixel read below needs 4 bytes per
  // pixel. The 0 returned otherwise makes the test's check of the normal image fail.
  if (!GetObjectA(image, sizeof bits, &bits) || !bits.bmBits || bits.bmBitsPixel != 32) return 0;
  const auto* row = static_cast<const BYTE*>(bits.bmBits) + bits.bmWidthBytes * (bits.bmHeight / 2);
  return reinterpret_cast<const DWORD*>(row)[4];
}

TEST(Win32Skin, EveryButtonKindHasThreeDistinctStateImagesOfItsSize) {
  const Skin& skin = Skin::Get();
  struct ImageCase {
    const StateImages* images;
    SIZE size;
  };
  // The push buttons share one set of 98 by 25 images, while each title button has a set in the
  // size of its table row. One plus three title buttons makes the 4 cases expected below.
  std::vector<ImageCase> cases{{&skin.PushImages(), {98, 25}}};
  for (const ControlRow& row : WindowControls()) {
    if (row.kind == ControlKind::TitleButton) cases.push_back({&skin.TitleImages(row.id), {row.place.width, row.place.height}});
  }
  EXPECT_EQ(cases.size(), 4u) << "the push buttons, options, minimize and close";
  for (const ImageCase& c : cases) {
    ASSERT_TRUE(c.images->Loaded());
    EXPECT_EQ(std::pair(c.images->size.cx, c.images->size.cy), std::pair(c.size.cx, c.size.cy));
    const DWORD normal = FillPixel(c.images->images[0].get());
    const DWORD hover = FillPixel(c.images->images[1].get());
    const DWORD pressed = FillPixel(c.images->images[2].get());
    EXPECT_NE(normal, 0u);
    EXPECT_NE(normal, hover);
    EXPECT_NE(normal, pressed);
    EXPECT_NE(hover, pressed);
  }
  EXPECT_NE(skin.LargeIcon(), nullptr);
  EXPECT_NE(skin.SmallIcon(), nullptr);
}

TEST_F(Win32WindowTest, FileButtonsFillTheListAndShowTheTwoMessages) {
  test::WriteFile(dir.File("a.jpg"), {1});
  test::WriteFile(dir.File("notes.txt"), {1});
  chosenFolder = dir.Path();
  Click("查找文件");
  EXPECT_EQ(WindowTextOf(Ctl("目录")), dir.Path() + "\\");
  ASSERT_EQ(SendMessageA(Ctl("文件列表"), LB_GETCOUNT, 0, 0), 1);
  EXPECT_EQ(window.ItemText(0), dir.Path() + "\\a.jpg");
  EXPECT_EQ(window.ItemText(1), "");
  EXPECT_EQ(window.ItemText(-1), "");

  chosenFile = "C:\\pics\\notes.txt";
  Click("查找单个文件");
  EXPECT_EQ(messages, (std::vector<std::string>{"您选择的图片文件格式暂时不支持! / 提示"}));
  chosenFile = "C:\\pics\\photo.JPG";
  Click("查找单个文件");
  EXPECT_EQ(window.ItemText(1), "C:\\pics\\photo.JPG");
  chosenFolder = "";
  Click("查找文件");
  EXPECT_EQ(window.ItemCount(), 2);
  EXPECT_EQ(WindowTextOf(Ctl("目录")), "");
  EXPECT_EQ(messages.back(), "请选择图片目录 / 信息：");
}

// The dialog manager's keys: Tab takes the keyboard through every control
// a user works with; Enter on a focused push button clicks it, and Enter
// anywhere else starts the conversion.
TEST_F(Win32WindowTest, TabReachesEveryControlAndEnterClicksOrConverts) {
  window.Show();
  ASSERT_EQ(GetFocus(), Ctl("文件列表"));
  const auto press = [&](WPARAM key) {
    for (UINT message : {WM_KEYDOWN, WM_KEYUP}) {
      MSG m{GetFocus(), message, key, 0, 0, {}};
      if (!window.HandleDialogKeys(m)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
      }
    }
  };
  std::vector<HWND> reached;
  for (int i = 0; i < 30; ++i) {
    reached.push_back(GetFocus());
    press(VK_TAB);
  }
  for (const char* name : {"控件_图形按钮_选项", "文件列表", "目录", "查找单个文件", "查找文件", "转换为JPG",
                           "转换为彩色", "优化编码", "品质条", "柔化条", "格式转换"})
    EXPECT_NE(std::find(reached.begin(), reached.end(), Ctl(name)), reached.end()) << name;
  EXPECT_EQ(WindowTextOf(Ctl("目录")), "*") << "Tab typed into the folder box";

  chosenFile = "C:\\docs\\notes.txt";
  SetFocus(Ctl("查找单个文件"));
  press(VK_RETURN);
  EXPECT_EQ(messages.size(), 1u) << "Enter did not click the focused button";

  window.AppendItem("C:\\pics\\a.bmp");
  SetFocus(Ctl("目录"));
  press(VK_RETURN);
  ASSERT_TRUE(PumpUntil([&] { return launch.Launched(); }));
  EXPECT_EQ(recorder.Calls().size(), 1u);
}

// The focus a dialog took comes back to the control that had it, drawn;
// a control that greys during a run hands the focus to the button beside it
// (not to the folder box) and takes it back at the end.
TEST_F(Win32WindowTest, FocusComesBackAfterADialogAndAfterARun) {
  window.Show();
  const HWND w = window.Handle();
  SetFocus(Ctl("查找文件"));
  SendMessageW(w, WM_ACTIVATE, WA_INACTIVE, 0);  // as a dialog opens
  SetFocus(w);
  SendMessageW(w, WM_ACTIVATE, WA_ACTIVE, 0);  // and closes
  EXPECT_EQ(GetFocus(), Ctl("查找文件"));
  EXPECT_EQ(SendMessageW(Ctl("查找文件"), WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS, 0) << "focus ring hidden";

  window.AppendItem("C:\\pics\\a.bmp");
  SetFocus(Ctl("格式转换"));
  HoldFirstConversion();
  Click("格式转换");
  ASSERT_TRUE(PumpUntil([&] { return inJob.load(); }));
  EXPECT_FALSE(IsWindowEnabled(Ctl("格式转换")));
  EXPECT_EQ(GetFocus(), Ctl("查找单个文件"));
  release = true;
  ASSERT_TRUE(PumpUntil([&] { return launch.Launched() && IsWindowEnabled(Ctl("格式转换")); }));
  EXPECT_EQ(GetFocus(), Ctl("格式转换"));
}

// Between runs Delete removes the selected items; a path is listed once,
// and the summary line counts what is listed until a run ends.
TEST_F(Win32WindowTest, DeleteRemovesTheSelectedItemsAndAPathIsListedOnce) {
  const HWND list = Ctl("文件列表");
  window.AppendItems({"C:\\pics\\a.bmp", "C:\\pics\\b.bmp", "C:\\pics\\c.bmp", "C:\\pics\\a.bmp",
                      "C:\\pics\\d.bmp"});
  window.AppendItem("C:\\pics\\b.bmp");
  ASSERT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 4);
  EXPECT_EQ(WideText(Ctl("透明标签6")), Wide("列表中共 4 个文件"));
  SendMessageA(list, LB_SETSEL, TRUE, 1);
  SendMessageA(list, LB_SETSEL, TRUE, 3);
  SendMessageA(list, WM_KEYDOWN, VK_DELETE, 0);
  ASSERT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(window.ItemText(0), "C:\\pics\\a.bmp");
  EXPECT_EQ(window.ItemText(1), "C:\\pics\\c.bmp");
  EXPECT_EQ(window.ItemText(2), "");
  // The item now in the first deleted one's place is selected, so Delete
  // goes on down the list.
  EXPECT_EQ(SendMessageA(list, LB_GETSELCOUNT, 0, 0), 1);
  EXPECT_GT(SendMessageA(list, LB_GETSEL, 1, 0), 0);
  SendMessageA(list, LB_SETSEL, FALSE, -1);
  EXPECT_EQ(WideText(Ctl("透明标签6")), Wide("列表中共 2 个文件"));

  // Not while a job reads the list by place.
  HoldFirstConversion();
  Click("格式转换");
  ASSERT_TRUE(PumpUntil([&] { return inJob.load(); }));
  SendMessageA(list, LB_SETSEL, TRUE, 0);
  SendMessageA(list, WM_KEYDOWN, VK_DELETE, 0);
  EXPECT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 2);
  release = true;
  ASSERT_TRUE(PumpUntil([&] { return launch.Launched(); }));
  ASSERT_TRUE(PumpUntil([&] { return WideText(Ctl("透明标签6")).rfind(Wide("成功 2 个"), 0) == 0; }));
  window.AppendItem("C:\\pics\\e.bmp");
  EXPECT_EQ(WideText(Ctl("透明标签6")), Wide("列表中共 3 个文件"));
  // Deleting the last item selects the one before it.
  SendMessageA(list, LB_SETSEL, FALSE, -1);
  SendMessageA(list, LB_SETSEL, TRUE, 2);
  SendMessageA(list, WM_KEYDOWN, VK_DELETE, 0);
  ASSERT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageA(list, LB_GETSELCOUNT, 0, 0), 1);
  EXPECT_GT(SendMessageA(list, LB_GETSEL, 1, 0), 0);
}

// What the user chose comes back at the next start, kept in an INI file;
// a corrupt file gives the defaults.
TEST_F(Win32WindowTest, SettingsOutliveTheWindowAndACorruptFileGivesTheDefaults) {
  WindowServices services = Services();
  services.settingsFile = dir.File("AppData\\Pixmill\\pixmill.ini");
  {
    MainWindow first(services);
    SendMessageA(first.Control(Id("转换为TIF")), BM_CLICK, 0, 0);
    for (const char* name : {"品质条", "柔化条"}) {
      SendMessageA(first.Control(Id(name)), WM_KEYDOWN, VK_END, 0);
      SendMessageA(first.Control(Id(name)), WM_KEYUP, VK_END, 0);
    }
    SendMessageA(first.Control(Id("优化编码")), BM_CLICK, 0, 0);
    chosenFolder = dir.Path();
    SendMessageA(first.Control(Id("查找文件")), BM_CLICK, 0, 0);
    chosenFile = "C:\\pics\\holiday\\a.jpg";
    SendMessageA(first.Control(Id("查找单个文件")), BM_CLICK, 0, 0);
    SendMessageA(first.Handle(), WM_CLOSE, 0, 0);
  }
  EXPECT_EQ(endRequests, 1);

  MainWindow second(services);
  EXPECT_EQ(SendMessageA(second.Control(Id("转换为TIF")), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageA(second.Control(Id("转换为JPG")), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_FALSE(IsWindowEnabled(second.Control(Id("质量选择"))));
  EXPECT_EQ(SendMessageA(second.Control(Id("品质条")), TBM_GETPOS, 0, 0), 100);
  EXPECT_EQ(WideText(second.Control(Id("柔化标签"))), Wide("100 度"));
  EXPECT_EQ(second.Position(ControlId::SmoothingSlider), 100);
  EXPECT_EQ(SendMessageA(second.Control(Id("优化编码")), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  chosenFolder = "";
  SendMessageA(second.Control(Id("查找文件")), BM_CLICK, 0, 0);
  EXPECT_EQ(browseFolder, dir.Path());
  SendMessageA(second.Control(Id("查找单个文件")), BM_CLICK, 0, 0);
  EXPECT_EQ(fileDialogFolder, "C:\\pics\\holiday\\");

  test::WriteFile(services.settingsFile, {'[', 'P', 0xFF, '\n', 'q', '=', '\n'});
  MainWindow third(services);
  EXPECT_EQ(third.CurrentSettings(), WindowSettings{});
}

// Three sources with one output name: the two whose outputs the last one
// replaced are marked and say by which file; the line counts them.
TEST_F(Win32WindowTest, OutputsReplacedByALaterItemHaveTheirOwnMarkAndCount) {
  const std::string group = platform::FromUtf8("合影");
  // .JPG and .jpg count as different paths, so this gives four rows. The first three all lead to
  // the same .Bmp name, and the .png, being last, keeps it: 2 succeed, 2 are replaced, 0 fail.
  window.AppendItems({"C:\\pics\\" + group + ".JPG", "C:\\pics\\" + group + ".jpg",
                      "C:\\pics\\" + group + ".png", "C:\\pics\\other.png"});
  Click("转换为BMP");
  Click("格式转换");
  ASSERT_TRUE(PumpUntil([&] { return launch.Launched(); }));
  ASSERT_TRUE(PumpUntil([&] { return window.ItemMark(3).has_value(); }));
  for (int row : {0, 1})
    EXPECT_EQ(window.ItemTooltip(row), platform::FromUtf8("已被同名文件覆盖: 合影.png")) << row;
  for (int row : {2, 3}) EXPECT_EQ(window.ItemTooltip(row), platform::FromUtf8("转换成功")) << row;
  ASSERT_TRUE(PumpUntil([&] { return WideText(Ctl("透明标签6")).rfind(Wide("成功 2 个, 被覆盖 2 个, 失败 0 个"), 0) == 0; }));
}

// Whatever the code page: the list and the folder box hold UTF-16, the
// window's texts UTF-8, and a name outside GBK goes through both.
TEST_F(Win32WindowTest, NamesOutsideTheCodePageSurviveTheListAndTheFolderBox) {
  const std::string paths[] = {"C:\\照片\\한국어사진.jpg", "C:\\😀表情.jpg", "C:\\x\\乗.jpg"};
  for (int row = 0; row < 3; ++row) {
    const std::string& path = paths[row];
    window.AppendItem(path);
    EXPECT_EQ(window.ItemText(row), path);
    const HWND list = Ctl("文件列表");
    std::wstring listed(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, row, 0)), L'\0');
    SendMessageW(list, LB_GETTEXT, row, reinterpret_cast<LPARAM>(listed.data()));
    EXPECT_EQ(listed, Wide(path));
  }
  window.SetFolderText("C:\\사진\\");
  EXPECT_EQ(window.FolderText(), "C:\\사진\\");
  EXPECT_EQ(WideText(Ctl("目录")), L"C:\\사진\\");
  SetWindowTextW(Ctl("目录"), L"D:\\😀\\");  // as typing changes it
  EXPECT_EQ(window.FolderText(), "D:\\😀\\");
}

TEST_F(Win32WindowTest, BusyStateWhileAJobRunsAndItemsAddedMeanwhileAreConverted) {
  HoldFirstConversion();
  window.AppendItem("C:\\pics\\a.bmp");
  Click("转换为BMP");
  Click("格式转换");
  EXPECT_FALSE(IsWindowEnabled(Ctl("格式转换")));  // by the click itself

  // Unlike the disabled button, the panel may appear only after further messages, so both
  // conditions are pumped for.
  ASSERT_TRUE(PumpUntil([&] { return inJob.load() && Visible("外形框1"); }));
  EXPECT_FALSE(IsWindowEnabled(Ctl("查找文件")));
  EXPECT_TRUE(IsWindowEnabled(Ctl("查找单个文件")));
  chosenFile = "D:\\later\\b.PNG";
  Click("查找单个文件");
  release = true;

  ASSERT_TRUE(PumpUntil([&] { return launch.Launched(); }));
  EXPECT_FALSE(Visible("外形框1"));
  EXPECT_TRUE(IsWindowEnabled(Ctl("查找文件")));
  EXPECT_TRUE(IsWindowEnabled(Ctl("格式转换")));
  const auto calls = recorder.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].source, "D:\\later\\b.PNG");
  // The target is the fixed output folder plus the source's name with its extension replaced; the
  // source's own folder plays no part.
  EXPECT_EQ(calls[1].target, OutputFolder() + "b.Bmp");
  EXPECT_TRUE(messages.empty());
}

TEST_F(Win32WindowTest, JpegJobReadsTheLiveSliderAndTheCheckBoxesOnce) {
  HoldFirstConversion();
  window.AppendItem("C:\\pics\\a.bmp");
  window.AppendItem("C:\\pics\\b.bmp");
  Click("转换为彩色");
  Click("格式转换");
  ASSERT_TRUE(PumpUntil([&] { return inJob.load(); }));
  Key("品质条", VK_END);
  Click("转换为彩色");
  release = true;
  ASSERT_TRUE(PumpUntil([&] { return launch.Launched(); }));
  const auto calls = recorder.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(test::JpegFields(calls[0].options), (std::vector<int>{1, 75, 1, 0}));
  EXPECT_EQ(test::JpegFields(calls[1].options), (std::vector<int>{1, 100, 1, 0}));
}

// The real job and engine over a scanned folder, with the browser launch
// recorded: every output equals a direct call of the entry point. The folder
// lies more than 300 characters deep under names outside GBK.
TEST(Win32RealJob, ScannedFolderConvertsToPngLikeTheEntryPoint) {
  test::ScratchDir dir;
  std::string sources = dir.Path();
  while (sources.size() < 300) {
    sources += "\\사진-照片-photographs";
    ASSERT_TRUE(test::MakeDir(sources)) << sources.size();
  }
  for (const char* name : {"a.bmp", "b.BMP", "c.bmp"}) {
    test::WriteFile(sources + "\\" + name, test::MakeBmp(13 + name[0] % 5, 7));
  }
  test::WriteFile(sources + "\\readme.txt", {1, 2, 3});
  test::LaunchProbe launch;
  const std::string out = dir.File("out") + "\\";
  WindowServices services = DefaultWindowServices();
  services.job.outputFolder = FixedOutputFolder(out);
  services.job.openFolder = launch.Launcher();
  services.browseForFolder = [&](const std::string&, const std::string&) { return sources; };
  MainWindow window(services);

  SendMessageA(window.Control(Id("查找文件")), BM_CLICK, 0, 0);
  ASSERT_EQ(window.ItemCount(), 3);
  SendMessageA(window.Control(Id("转换为PNG")), BM_CLICK, 0, 0);
  SendMessageA(window.Control(Id("格式转换")), BM_CLICK, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return launch.Launched(); }));
  EXPECT_EQ(launch.Wait(), out);

  test::MakeDir(dir.File("direct"));
  for (const char* name : {"a", "b", "c"}) {
    SCOPED_TRACE(name);
    const std::string source = sources + "\\" + name + (name[0] == 'b' ? ".BMP" : ".bmp");
    const std::string direct = dir.File("direct") + "\\" + name + ".Png";
    ASSERT_EQ(ConvertToPng(source.c_str(), direct.c_str(), 24), 1);
    EXPECT_EQ(test::ReadFile(out + name + ".Png"), test::ReadFile(direct));
  }
  EXPECT_TRUE(IsWindowEnabled(window.Control(Id("格式转换"))));
  EXPECT_EQ(dir.StoreFiles(), std::vector<std::string>{});
}

// A drop from Explorer, as the shell hands it to the window.
HDROP MakeDrop(const std::vector<std::string>& paths) {
  // The shell's list format: each path ends in a null and one more null ends the list, so "a" and
  // "b" take 5 bytes. The list follows the DROPFILES header directly, and pFiles holds its offset.
  std::string names;
  for (const std::string& path : paths) names.append(path).append(1, '\0');
  names.append(1, '\0');
  const HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + names.size());
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = FALSE;
  std::copy(names.begin(), names.end(), reinterpret_cast<char*>(drop + 1));
  GlobalUnlock(memory);
  // The memory is not freed here: by the shell's convention the window that receives WM_DROPFILES
  // releases it with DragFinish.
  return static_cast<HDROP>(memory);
}

TEST_F(Win32WindowTest, DropsAndCommandLinePathsAppendFilesAndFolders) {
  const std::string folder = dir.File("drop");
  CreateDirectoryA(folder.c_str(), nullptr);
  for (const char* name : {"b.png", "a.JPG", "notes.txt"}) test::WriteFile(folder + "\\" + name, {1});
  window.AppendItem("C:\\kept.bmp");
  SendMessageA(window.Handle(), WM_DROPFILES,
               reinterpret_cast<WPARAM>(MakeDrop({folder, "C:\\x\\skip.txt", "C:\\x\\c.tif"})), 0);
  // One kept item, two from the folder and c.tif. The .txt files are passed over without a message
  // because the drop held other files that could be taken; the next drop has none, and gets one
  // message for both its files.
  EXPECT_EQ(window.ItemCount(), 4);
  EXPECT_EQ(window.ItemText(0), "C:\\kept.bmp");
  EXPECT_EQ(window.ItemText(1), folder + "\\a.JPG");  // name order
  EXPECT_EQ(window.ItemText(2), folder + "\\b.png");
  EXPECT_EQ(window.ItemText(3), "C:\\x\\c.tif");
  EXPECT_TRUE(messages.empty());

  SendMessageA(window.Handle(), WM_DROPFILES,
               reinterpret_cast<WPARAM>(MakeDrop({"C:\\x\\a.txt", "C:\\x\\b.doc"})), 0);
  EXPECT_EQ(messages, (std::vector<std::string>{"您选择的图片文件格式暂时不支持! / 提示"}));
  EXPECT_EQ(window.ItemCount(), 4);

  // "pixmill a.JPG D:\\folder" from a shell in the folder: relative names
  // are joined to the current folder, bytes kept as given.
  char previous[MAX_PATH];
  // The current folder belongs to the whole process, so it is put back for the tests that follow.
  GetCurrentDirectoryA(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
  // c.JPG was never created in the folder, so start paths are listed without a check that they
  // exist. Two of the three are new: 4 + 2 = 6.
  window.AddStartPaths({"c.JPG", "\xD5\xD5.bmp", "a.JPG"});  // a.JPG is listed already
  SetCurrentDirectoryA(previous);
  ASSERT_EQ(window.ItemCount(), 6);
  EXPECT_EQ(window.ItemText(4), folder + "\\c.JPG");
  EXPECT_EQ(window.ItemText(5), folder + "\\\xD5\xD5.bmp");
}

TEST_F(Win32WindowTest, BusyPanelCountsTheRunAndTheListGrowsItsTotal) {
  HoldFirstConversion();
  for (const char* name : {"C:\\p\\first.bmp", "C:\\p\\b.bmp", "C:\\p\\c.bmp"}) window.AppendItem(name);
  Click("转换为BMP");
  Click("格式转换");
  ASSERT_TRUE(PumpUntil([&] { return inJob.load() && Visible("外形框1"); }));
  const auto shows = [this](const char* name, const std::string& utf8) {
    return PumpUntil([&] { return WideText(Ctl(name)) == Wide(utf8); }, 5000);
  };
  EXPECT_TRUE(shows("进度标签", "已完成 0 / 3")) << WindowTextOf(Ctl("进度标签"));
  EXPECT_TRUE(shows("当前文件", "first.bmp")) << WindowTextOf(Ctl("当前文件"));
  window.AppendItem("C:\\p\\d.bmp");  // a non-JPEG run takes it too
  EXPECT_TRUE(shows("进度标签", "已完成 0 / 4")) << WindowTextOf(Ctl("进度标签"));
  EXPECT_EQ(SendMessageA(Ctl("进度条"), PBM_GETRANGE, FALSE, 0), 4);
  release = true;
  ASSERT_TRUE(PumpUntil([&] { return launch.Launched(); }));
  EXPECT_EQ(WideText(Ctl("进度标签")), Wide("已完成 4 / 4"));
  EXPECT_EQ(SendMessageA(Ctl("进度条"), PBM_GETPOS, 0, 0), 4);
  EXPECT_FALSE(Visible("外形框1"));
  EXPECT_EQ(recorder.Calls().size(), 4u);
}

// Marks, tooltips and the summary line of a real run in which three of four
// files fail, one for a reason the tooltip names; the paths the job reads
// stay as they were.
TEST(Win32RealJob, FailedFilesAreMarkedWithTheirReasonAndTheSummarySaysWhere) {
  test::ScratchDir dir;
  const std::string good = dir.File("good.bmp");
  const std::string corrupt = dir.File("corrupt.jpg");
  const std::string missing = dir.File("missing.png");
  test::WriteFile(good, test::MakeBmp(9, 5));
  test::WriteFile(corrupt, {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3});
  const std::string out = dir.File("out") + "\\";
  const std::string locked = dir.File("locked.bmp");
  test::WriteFile(locked, test::MakeBmp(3, 3));
  ASSERT_TRUE(test::MakeDir(dir.File("out")));
  test::WriteFile(out + "locked.Png", {'k', 'e', 'e', 'p'});
  ASSERT_TRUE(test::MakeReadOnly(out + "locked.Png"));
  test::LaunchProbe launch;
  WindowServices services = DefaultWindowServices();
  services.job.outputFolder = FixedOutputFolder(out);
  services.job.openFolder = launch.Launcher();
  MainWindow window(services);
  EXPECT_EQ(window.TooltipOf(window.Control(Id("格式转换"))),
            platform::FromUtf8("保存到: ") + out);  // known before any run

  for (const std::string& path : {good, corrupt, missing, locked}) window.AppendItem(path);
  SendMessageA(window.Control(Id("转换为PNG")), BM_CLICK, 0, 0);
  SendMessageA(window.Control(Id("格式转换")), BM_CLICK, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return launch.Launched(); }));
  PumpUntil([&] { return window.ItemMark(3).has_value(); }, 5000);

  EXPECT_EQ(window.ItemMark(0), ConvertStatus::Converted);
  EXPECT_EQ(window.ItemMark(1), ConvertStatus::SourceUnreadable);
  EXPECT_EQ(window.ItemMark(2), ConvertStatus::SourceNotFound);
  EXPECT_EQ(window.ItemTooltip(0), platform::FromUtf8("转换成功"));
  EXPECT_EQ(window.ItemTooltip(1), platform::FromUtf8("转换失败: 无法作为图片读取（不是图片文件）"));
  EXPECT_EQ(window.ItemTooltip(2), platform::FromUtf8(FailureReasonText(ConvertStatus::SourceNotFound)));
  EXPECT_EQ(window.ItemMark(3), ConvertStatus::WriteFailed);
  EXPECT_EQ(window.ItemTooltip(3), platform::FromUtf8("转换失败: 无法写入目标文件（目标文件只读）"));
  EXPECT_EQ(test::ReadFile(out + "locked.Png"), (test::Bytes{'k', 'e', 'e', 'p'})) << "never replaced";
  test::MakeReadOnly(out + "locked.Png", false);
  EXPECT_EQ(window.ItemText(1), corrupt);

  const std::string counts = platform::FromUtf8(RunSummaryCountText({1, 3, out}));
  ASSERT_EQ(counts, platform::FromUtf8("成功 1 个, 失败 3 个"));
  const HWND summary = window.Control(Id("透明标签6"));
  EXPECT_EQ(WindowTextOf(summary).substr(0, counts.size() + 2), counts + ", ");
  EXPECT_EQ(window.TooltipOf(summary), counts + platform::FromUtf8(", 文件保存在: ") + out);
  EXPECT_TRUE(test::Exists(out + "good.Png"));
}

}  // namespace
}  // namespace win32
}  // namespace pixmill
