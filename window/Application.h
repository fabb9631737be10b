#pragma once
// What every window of the program shares: the application's look and
// names, its title, and Qt's own texts in the user's language.

#include <QString>

class QApplication;
class QLocale;
class QTranslator;

namespace window {

// The program file's name without its folder, cut before its first ".",
// with every letter after the first in lower case: "statement" for
// build/statement, "Statement" for STATEMENT.EXE.
QString ApplicationTitle();

// The look every window of the program shares: the style, the window font
// (Tahoma 8 points where installed, else a sans-serif with Cyrillic), the
// tooltip timing, the application's names and icon.
void SetUpApplication(QApplication& application);

// Qt's own texts (file dialogs, the edit boxes' context menu) in the
// language of `locale`, from the translations the system has installed;
// nothing when it has none for that language. The translator belongs to the
// application.
QTranslator* InstallQtTranslations(QApplication& application, const QLocale& locale);

}  // namespace window
