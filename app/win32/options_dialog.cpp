/*
 * Runs a modal dialog whose controls are created at run time from the table that
 * OptionsDialogControls() returns, and hands back the edited options or nothing. EditRunOptions
 * keeps a Dialog object on its stack while Run blocks in the system's modal loop; Proc finds that
 * object again through the window's DWLP_USER slot. Data goes round as an OptionsForm: Show writes
 * a form into the controls, Form reads one back, and Accept turns it into options. The folder and
 * the colour are the exception, held in members that the controls only display. A single file-wide
 * handle names the open dialog, so the code counts on one at a time.
 */
#include "app/win32/options_dialog.h"

#include <commdlg.h>

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "app/win32/controls.h"
#include "app/win32/skin.h"
#include "platform/platform.h"
#include "platform/win32_text.h"

namespace pixmill::win32 {

namespace {

namespace names = option_names;

// Well above IDOK (1) and IDCANCEL (2), so an id made from a table index cannot meet either.
constexpr int kFirstControlId = 1000;

// Set by Start, and null again as soon as End runs or the window is destroyed.
HWND openDialog = nullptr;

// The id follows from the control's place in the table: index 3 gives 1003. OK and Cancel take the
// standard ids instead, because the dialog manager sends those for Enter and Esc.
int ControlId(std::size_t index, OptionControlKind kind) {
  if (kind == OptionControlKind::Ok) return IDOK;
  if (kind == OptionControlKind::Cancel) return IDCANCEL;
  return kFirstControlId + static_cast<int>(index);
}

struct ControlClass {
  const wchar_t* windowClass;
  DWORD style;
  DWORD exStyle;
};

// WS_GROUP marks where the arrow keys' range starts, and the range runs until the next control
// that has it. Only the first radio button of a run gets it, so the run acts as one choice; the
// control kinds that carry it unconditionally end the run before them.
ControlClass ClassOf(const OptionControl& c, bool firstOfGroup) {
  using Kind = OptionControlKind;
  const DWORD group = firstOfGroup ? WS_GROUP : 0;
  switch (c.kind) {
    case Kind::Group: return {L"Button", BS_GROUPBOX, 0};
    case Kind::Radio: return {L"Button", BS_AUTORADIOBUTTON | WS_TABSTOP | group, 0};
    case Kind::Check: return {L"Button", BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, 0};
    case Kind::Edit: {
      // A folder is picked, so its bytes stay exact.
      const DWORD field = c.field == OptionField::Folder   ? ES_READONLY
                          : c.field == OptionField::Number ? ES_NUMBER
                                                           : 0;
      return {L"Edit", ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP | field, WS_EX_CLIENTEDGE};
    }
    case Kind::Label: return {L"Static", SS_LEFT | SS_NOPREFIX | WS_GROUP, 0};
    case Kind::Swatch: return {L"Static", SS_NOTIFY | WS_BORDER | WS_GROUP, 0};
    case Kind::Button:
    case Kind::Cancel: return {L"Button", BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 0};
    case Kind::Ok: return {L"Button", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 0};
  }
  return {L"Static", 0, 0};
}

// The folder edit is left out: its value is kept in folder_ and is never read back from the
// control.
bool IsTextEdit(const OptionControl& c) {
  return c.kind == OptionControlKind::Edit &&
         (c.field == OptionField::Number || c.field == OptionField::Text);
}

std::string TextOf(HWND control) { return WindowTextOf(control); }

// Returns nothing when the user cancels or the dialog fails. CC_RGBINIT is what makes the dialog
// open on `initial`.
std::optional<BackgroundColor> AskColour(HWND owner, const BackgroundColor& initial) {
  static std::array<COLORREF, 16> custom{};  // the dialog's custom colours, kept for the session
  CHOOSECOLORW choose{};
  choose.lStructSize = sizeof choose;
  choose.hwndOwner = owner;
  choose.rgbResult = RGB(initial.red, initial.green, initial.blue);
  choose.lpCustColors = custom.data();
  choose.Flags = CC_RGBINIT | CC_FULLOPEN;
  if (!ChooseColorW(&choose)) return std::nullopt;
  return BackgroundColor{GetRValue(choose.rgbResult), GetGValue(choose.rgbResult),
                         GetBValue(choose.rgbResult)};
}

class Dialog {
 public:
  Dialog(const RunOptions& options, const WindowServices& services)
      : options_(options), services_(services) {}

  // Returns only once the dialog has ended. The three zero words after the header stand for no
  // menu, the standard dialog class and an empty title; the system reads them straight after the
  // header, so they must stay there and in that order.
  INT_PTR Run(HWND owner) {
    // An empty template: the controls are made from the table when the
    // dialog starts, in pixels, and the dialog sized to hold them.
    struct alignas(DWORD) Template {
      DLGTEMPLATE header;
      WORD menu, windowClass, title;
    } dialogTemplate{};
    dialogTemplate.header.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
    return DialogBoxIndirectParamW(GetModuleHandleW(nullptr), &dialogTemplate.header, owner, Proc,
                                   reinterpret_cast<LPARAM>(this));
  }

  const RunOptions& Options() const { return options_; }

 private:
  static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      reinterpret_cast<Dialog*>(lParam)->Start(dialog);
      // TRUE would let the dialog manager move the focus to the first tab stop.
      return FALSE;  // focus set by Start
    }
    auto* self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
    // Some messages arrive before WM_INITDIALOG has stored the pointer; they get the default
    // handling.
    if (!self) return FALSE;
    switch (message) {
      case WM_COMMAND: return self->OnCommand(LOWORD(wParam), HIWORD(wParam));
      case WM_CTLCOLORSTATIC:
        // Read-only and disabled edits send this message too, hence the check for the swatch. A
        // disabled swatch gets the default background, so it looks greyed. The brush stays owned
        // by swatchBrush_.
        if (reinterpret_cast<HWND>(lParam) == self->swatch_ &&
            IsWindowEnabled(reinterpret_cast<HWND>(lParam)))
          return reinterpret_cast<INT_PTR>(self->swatchBrush_.get());
        return FALSE;
      case WM_DESTROY: openDialog = nullptr; return FALSE;
    }
    return FALSE;
  }

  void Start(HWND dialog) {
    dialog_ = dialog;
    openDialog = dialog;
    SetTextOf(dialog, UiText(TextId::OptionsCaption));
    // At the screen's scale, as the window is.
    const UINT dpi = DpiOf(dialog);
    // Starts as the client area and grows by the border and caption, so left and top turn
    // negative; the window's size is the difference of the edges.
    RECT frame{0, 0, Scaled(kOptionsDialogWidth, dpi), Scaled(OptionsDialogHeight(), dpi)};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
    RECT owner{};
    GetWindowRect(GetParent(dialog) ? GetParent(dialog) : GetDesktopWindow(), &owner);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    // Centred over the window, but never with its caption off the screen.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& work = monitor.rcWork;
    // With an owner from 100 to 900 and a width of 400, x is (100 + 900 - 400) / 2 = 300. An owner
    // from -500 to 300 gives -300, which is raised to a work area's left edge of 0. The max comes
    // last, so a dialog larger than the work area keeps its top left corner visible.
    const int x = std::max<int>(work.left, std::min<int>((owner.left + owner.right - width) / 2, work.right - width));
    const int y = std::max<int>(work.top, std::min<int>((owner.top + owner.bottom - height) / 2, work.bottom - height));
    SetWindowPos(dialog, nullptr, x, y, width, height, SWP_NOZORDER);
    const HFONT font = Skin::Get().UiFont(dpi);
    const auto& table = OptionsDialogControls();
    for (std::size_t i = 0; i < table.size(); ++i) {
      const OptionControl& c = table[i];
      // True for a radio button that opens the table or follows a control of another kind.
      const bool firstOfGroup = c.kind == OptionControlKind::Radio &&
                                (i == 0 || table[i - 1].kind != OptionControlKind::Radio);
      const ControlClass kind = ClassOf(c, firstOfGroup);
      const int id = ControlId(i, c.kind);
      const std::string caption = c.name == std::string(names::kSaveFolderRadio)
                                      ? SaveFolderCaption(SaveFolder())
                                      : std::string(UiText(c.caption));
      const HWND control = CreateWindowExW(
          kind.exStyle, kind.windowClass, platform::Wide(caption).c_str(),
          WS_CHILD | WS_VISIBLE | kind.style, Scaled(c.x, dpi), Scaled(c.y, dpi), Scaled(c.width, dpi),
          Scaled(c.height, dpi), dialog,
          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      // A maxLength of 0 leaves the edit's default limit in place.
      if (c.kind == OptionControlKind::Edit && c.maxLength > 0)
        SendMessageW(control, EM_LIMITTEXT, static_cast<WPARAM>(c.maxLength), 0);
      controls_[c.name] = control;
      namesById_[id] = c.name;
      if (c.kind == OptionControlKind::Button) picks_[id] = c.field;
      if (IsTextEdit(c)) textEdits_.push_back(c.name);
      if (c.kind == OptionControlKind::Edit && c.field == OptionField::Folder) folderEdit_ = control;
      if (c.kind == OptionControlKind::Swatch) swatch_ = control;
    }
    // Needs the finished maps and handles from the loop above, since it looks the controls up by
    // name.
    Show(FormOf(options_));
    SetFocus(Control(names::kOk));
  }

  // Where 保存文件 is now, for the caption of its choice.
  std::string SaveFolder() const {
    return services_.job.outputFolder ? services_.job.outputFolder(FolderUse::Probe) : std::string();
  }

  HWND Control(const std::string& name) const {
    const auto found = controls_.find(name);
    return found == controls_.end() ? nullptr : found->second;
  }

  // Fills every control from `form`; a text the form lacks clears its edit. The new brush must be
  // in place before the swatch is invalidated, and UpdateEnabled comes last because it reads the
  // state back from the controls.
  void Show(const OptionsForm& form) {
    for (const OptionControl& c : OptionsDialogControls()) {
      if (c.kind == OptionControlKind::Radio || c.kind == OptionControlKind::Check)
        SendMessageW(Control(c.name), BM_SETCHECK, form.IsOn(c.name) ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    folder_ = form.folder;
    SetTextOf(folderEdit_, form.folder);
    for (const std::string& name : textEdits_) {
      const auto text = form.texts.find(name);
      SetTextOf(Control(name), text == form.texts.end() ? "" : text->second);
    }
    colour_ = form.colour;
    swatchBrush_ = GdiObject<HBRUSH>(CreateSolidBrush(RGB(colour_.red, colour_.green, colour_.blue)));
    InvalidateRect(swatch_, nullptr, TRUE);
    UpdateEnabled();
  }

  // Reads checks and texts from the controls, but takes folder and colour from the members, so the
  // folder's bytes do not pass through the edit's text.
  OptionsForm Form() const {
    OptionsForm form;
    for (const OptionControl& c : OptionsDialogControls()) {
      const bool checkable = c.kind == OptionControlKind::Radio || c.kind == OptionControlKind::Check;
      if (checkable && SendMessageW(Control(c.name), BM_GETCHECK, 0, 0) == BST_CHECKED)
        form.on.push_back(c.name);
    }
    form.folder = folder_;
    for (const std::string& name : textEdits_) form.texts[name] = TextOf(Control(name));
    form.colour = colour_;
    return form;
  }

  // Run after each change, as one control's state can decide whether others are enabled.
  void UpdateEnabled() {
    const OptionsForm form = Form();
    for (const auto& [name, control] : controls_) EnableWindow(control, IsControlEnabled(form, name));
  }

  INT_PTR OnCommand(int id, int code) {
    // TRUE tells the system the command was handled, even when Accept refuses the input and the
    // dialog stays open.
    if (id == IDOK) return Accept(), TRUE;
    if (id == IDCANCEL) return End(IDCANCEL), TRUE;
    // Edits also report here, for instance EN_CHANGE while Show sets their text; the code check
    // drops those, so filling the controls does not come back in.
    if (!namesById_.contains(id) || code != BN_CLICKED) return FALSE;
    const auto picks = picks_.find(id);
    const OptionField field = picks == picks_.end() ? OptionField::None : picks->second;
    if (field == OptionField::Folder) {
      PickFolder();
    } else if (field == OptionField::Colour) {
      PickColour();
    } else {
      UpdateEnabled();
    }
    return TRUE;
  }

  // On a problem it shows the message and leaves the dialog open with the input intact; options_
  // changes only when the whole form converts.
  void Accept() {
    const FormResult result = OptionsOf(Form());
    if (!result.options) {
      ShowMessageBox(dialog_, result.problem, UiText(TextId::OptionsCaption), MB_OK | MB_ICONINFORMATION);
      return;
    }
    options_ = *result.options;
    End(IDOK);
  }

  void End(INT_PTR result) {
    openDialog = nullptr;  // ended: no longer the open one, though not destroyed yet
    EndDialog(dialog_, result);
  }

  // Goes through a whole form so that texts and checks not yet accepted survive the pick.
  // Cancelling changes nothing.
  void PickFolder() {
    const std::optional<std::string> chosen = PickOutputFolder(services_.browseForFolder, folder_);
    if (!chosen) return;
    OptionsForm form = Form();
    form.folder = *chosen;
    Show(form);
  }

  // A chooser supplied by the services takes precedence over the system's colour dialog.
  void PickColour() {
    const auto chosen = services_.chooseColour ? services_.chooseColour(colour_) : AskColour(dialog_, colour_);
    if (!chosen) return;
    OptionsForm form = Form();
    form.colour = *chosen;
    Show(form);
  }

  // A copy, so the caller's options stay untouched whatever happens in the dialog.
  RunOptions options_;
  // Only referenced, so the services must outlive this object.
  const WindowServices& services_;
  HWND dialog_ = nullptr;
  std::map<std::string, HWND> controls_;
  std::map<int, std::string> namesById_;
  std::map<int, OptionField> picks_;     // what each button picks, by id
  std::vector<std::string> textEdits_;   // the Number and Text edits
  HWND folderEdit_ = nullptr;
  HWND swatch_ = nullptr;
  std::string folder_;  // ANSI path bytes, shown read-only: a folder is picked
  BackgroundColor colour_;
  GdiObject<HBRUSH> swatchBrush_;
};

}  // namespace

// Blocks until the dialog closes. Any result but IDOK, including a dialog that could not be
// created, gives nothing.
std::optional<RunOptions> EditRunOptions(HWND owner, const RunOptions& options,
                                         const WindowServices& services) {
  Dialog dialog(options, services);
  if (dialog.Run(owner) != IDOK) return std::nullopt;
  return dialog.Options();
}

HWND OpenOptionsDialog() { return openDialog; }

// Works out the id from the table again, so it needs only the window handle and not the Dialog
// object. Null for a name the table lacks.
HWND OptionsDialogControl(HWND dialog, const std::string& name) {
  const auto& table = OptionsDialogControls();
  for (std::size_t i = 0; i < table.size(); ++i)
    if (name == table[i].name) return GetDlgItem(dialog, ControlId(i, table[i].kind));
  return nullptr;
}

}  // namespace pixmill::win32
