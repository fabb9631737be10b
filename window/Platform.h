#pragma once
// The window's platform layer on Qt: the program's two ways of reporting
// (the message dialog and the default error box), the open and save file
// dialogs with their remembered names, the Windows-1251 boundary between the
// core's texts and Qt's, and the application title.
//
// Dialogs is the seam window tests replace: everything that would block on a
// modal dialog goes through it.

#include <QString>
#include <optional>
#include <string>
#include <string_view>

class QApplication;
class QWidget;

namespace window {

// Windows-1251 bytes to a QString and back; a character Windows-1251 lacks
// becomes '?'.
QString FromCp1251(std::string_view bytes);
std::string ToCp1251(const QString& text);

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

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The message dialog: the text, no icon, one "OK" button.
    virtual void ShowMessage(const QString& text) = 0;
    // The default error box: a stop icon, the application title as caption.
    virtual void ShowError(const QString& text) = 0;
    // The open and save dialogs; nothing when cancelled.
    virtual std::optional<QString> ChooseOpenFile() = 0;
    virtual std::optional<QString> ChooseSaveFile() = 0;
};

// The real dialogs, owned by `parent`.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent) : parent_(parent) {}
    void ShowMessage(const QString& text) override;
    void ShowError(const QString& text) override;
    std::optional<QString> ChooseOpenFile() override;
    std::optional<QString> ChooseSaveFile() override;

private:
    std::optional<QString> Choose(bool save);

    QWidget* parent_;
    QString lastOpened_;  // each dialog starts with the name last chosen in it
    QString lastSaved_;
};

}  // namespace window
