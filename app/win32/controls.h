// The window's own control kinds: frame panels and group boxes that hold
// other controls, and owner-drawn buttons that show three state images.
#pragma once

#include <windows.h>

#include <string>

#include "app/win32/skin.h"

namespace pixmill::win32 {

inline constexpr wchar_t kPanelClass[] = L"PixmillPanel";
inline constexpr wchar_t kGroupClass[] = L"PixmillGroup";

// Kinds of the containers, kept in their window's first extra slot.
enum class ContainerLook : LONG_PTR { Plain = 0, Notice = 1, Group = 2 };

// Registers the panel and group classes. Both paint themselves, give their
// labels and option controls their background, and pass every notification
// of their children on to the top-level window, so all handlers live there.
bool RegisterContainerClasses(HINSTANCE instance);

// Creates a container; `look` picks panel, notice panel or group box.
HWND CreateContainer(HWND parent, ContainerLook look, const std::string& text, int id, const RECT& place);

// Makes an owner-drawn button track the mouse, so it can show its hover
// image.
void TrackHover(HWND button);
bool IsHovered(HWND button);

// Draws an owner-drawn button from its images: the caption, when it has
// one, goes over the image.
void DrawImageButton(const DRAWITEMSTRUCT& item, const StateImages& images, bool withCaption);

// The text of a window or control, in the ANSI code page.
std::string WindowTextOf(HWND window);
// Sets a window's text, given in UTF-8 as all our texts are.
void SetTextOf(HWND window, const std::string& text);
// A message box with UTF-8 texts.
int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);

// True when `window` and every container it sits in accept input.
bool IsEnabledWithAncestors(HWND window);

}  // namespace pixmill::win32
