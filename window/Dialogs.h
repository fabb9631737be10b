#pragma once
// The program's two ways of reporting (the message dialog and the default
// error box) and the open and save file dialogs with their remembered names.
//
// Dialogs is the seam window tests replace: everything that would block on a
// modal dialog goes through it.

#include <QString>
#include <optional>

class QWidget;

namespace window {

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The message dialog: the application title as caption, the text, no
    // icon, one "OK" button.
    virtual void ShowMessage(const QString& text) = 0;
    // The default error box: a stop icon, the application title as caption.
    virtual void ShowError(const QString& text) = 0;
    // The open and save dialogs; nothing when cancelled.
    virtual std::optional<QString> ChooseOpenFile() = 0;
    virtual std::optional<QString> ChooseSaveFile() = 0;
    // A file opened without the open dialog (dropped on the window): the
    // dialog starts with it next time, as if chosen there.
    virtual void RememberOpenFile(const QString& path) { static_cast<void>(path); }
};

// The real dialogs, owned by `parent`.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent) : parent_(parent) {}
    void ShowMessage(const QString& text) override;
    void ShowError(const QString& text) override;
    std::optional<QString> ChooseOpenFile() override;
    std::optional<QString> ChooseSaveFile() override;
    void RememberOpenFile(const QString& path) override { lastOpened_ = path; }

private:
    std::optional<QString> Choose(bool save);

    QWidget* parent_;
    QString lastOpened_;  // each dialog starts with the name last chosen in it
    QString lastSaved_;
};

}  // namespace window
