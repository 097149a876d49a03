// pixmill-convert started from Windows' file browser: a double click gives
// the program a console of its own, which closes the moment it ends, so the
// usage would flash by unread.
#pragma once

namespace pixmill::cli {

// True when no other program shares this process's console (Windows: the
// console's process list holds this process alone); false everywhere else,
// and under a shell.
bool HasConsoleOfItsOwn();

// Says on the console "press any key to close" (in Chinese when the
// system's language is, else in English) and waits for one key.
void WaitForKeyToClose();

}  // namespace pixmill::cli
