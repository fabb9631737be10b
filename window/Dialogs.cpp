#include "window/Dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

#include "window/Application.h"

namespace window {

void QtDialogs::ShowMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, parent_);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.exec();
}

void QtDialogs::ShowError(const QString& text) {
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::Ok, parent_);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.exec();
}

std::optional<QString> QtDialogs::ChooseOpenFile() {
    return Choose(false);
}
std::optional<QString> QtDialogs::ChooseSaveFile() {
    return Choose(true);
}

std::optional<QString> QtDialogs::Choose(bool save) {
    // Qt's file dialog keeps its history and folders in the user's
    // QtProject.conf; the program keeps nothing between runs, so those
    // settings go to a place that cannot be created and are neither read
    // nor written.
    static const bool noSettings = [] {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null/no-settings"));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("/dev/null/no-settings"));
        return true;
    }();
    Q_UNUSED(noSettings);
    QString& last = save ? lastSaved_ : lastOpened_;
    QFileDialog dialog(parent_, save ? QStringLiteral("Сохранить таблицу-ведомость в файл")
                                     : QStringLiteral("Открыть файл ведомости."));
    dialog.setNameFilter(QStringLiteral("Ведомости (*.dat)"));
    dialog.setDefaultSuffix(QStringLiteral("dat"));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Neither dialog checks the file: open reports a missing one itself, and
    // save replaces without asking.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!last.isEmpty()) {  // also when that file does not exist (any more)
        const QFileInfo info(last);
        dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    last = dialog.selectedFiles().constFirst();
    return last;
}

}  // namespace window
