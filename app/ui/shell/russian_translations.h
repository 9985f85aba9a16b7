#pragma once
// Qt's own texts (context menus, standard dialogs and buttons) in Russian, so no English
// appears in the toolkit's parts of the screens. Call once, where the application object
// is made, before the first widget.

class QCoreApplication;

namespace lumora::ui {

// Sets the default locale to Russian and installs Qt's Russian translations when they
// are installed on this machine; false when none could be loaded.
bool installRussianTranslations(QCoreApplication& app);

}  // namespace lumora::ui
