// Start-up of the Qt window program; its end is app/shutdown.h's.
#pragma once

#include <string>

#include "app/shutdown.h"
#include "app/texts.h"

class QApplication;

namespace pixmill {

// The font with the Chinese glyphs and the style the skin is drawn for.
void ApplyAppearance(QApplication& app);

// Qt's own translations (dialog buttons and texts) for the user's locale,
// or for `locale` when given (a name such as "zh_CN"). False when none was
// found, and the dialogs stay English.
bool LoadQtTranslations(QApplication& app, const char* locale = nullptr);

// Sets the language the window speaks, the one the settings in
// `settingsFile` chose or else the user's locale's, and loads Qt's own
// translations for it, so that its dialogs speak it too.
Language StartLanguage(QApplication& app, const std::string& settingsFile);

// When the X connection breaks, Qt says so and calls exit(1) at once, and
// the static destructors that exit runs may crash under a running job
// before any handler of ours: this ends the process the moment Qt says it,
// with the live files removed and exit code 1.
void EndWhenTheDisplayIsLost();

}  // namespace pixmill
