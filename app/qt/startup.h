// Start-up of the Qt window program; its end is app/shutdown.h's.
#pragma once

#include "app/shutdown.h"

class QApplication;

namespace pixmill {

// The font with the Chinese glyphs and the style the skin is drawn for.
void ApplyAppearance(QApplication& app);

// Qt's own translations (dialog buttons and texts) for the user's locale,
// or for `locale` when given (a name such as "zh_CN"). False when none was
// found, and the dialogs stay English.
bool LoadQtTranslations(QApplication& app, const char* locale = nullptr);

}  // namespace pixmill
