#pragma once
// What every window of the program shares: the application's look and
// names, its title, and the locale's decimal separator.

#include <QString>

class QApplication;

namespace window {

// The program file's name without its folder, cut before its first ".",
// with every letter after the first in lower case: "statement" for
// build/statement, "Statement" for STATEMENT.EXE.
QString ApplicationTitle();

// The look every window of the program shares: the style, the window font
// (Tahoma 8 points where installed, else a sans-serif with Cyrillic), the
// tooltip timing, the application's names and icon.
void SetUpApplication(QApplication& application);

// The locale's decimal separator when it is one Windows-1251 character,
// else '.'.
char LocaleDecimalSeparator();

}  // namespace window
