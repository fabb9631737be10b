#include "window/Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>

#include "window/Application.h"

namespace window {

namespace {

// A box with the application title as its caption, wide enough that the
// window manager's title bar shows that caption whole beside its own icon
// and buttons (Qt leaves room for little more than the text).
void ShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(icon, ApplicationTitle(), text, QMessageBox::Ok, parent);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    QFont titleFont = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    titleFont.setBold(true);
    const QFontMetrics title(titleFont);
    // The frame's icon and three buttons, each about a square of the title
    // bar, with their spacing.
    const int frameControls = 8 * title.height();
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(title.horizontalAdvance(box.windowTitle()) + frameControls, 0, QSizePolicy::Fixed,
                                      QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    box.exec();
}

}  // namespace

void QtDialogs::ShowMessage(const QString& text) {
    ShowBox(parent_, QMessageBox::NoIcon, text);
}

void QtDialogs::ShowError(const QString& text) {
    ShowBox(parent_, QMessageBox::Critical, text);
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
    // A dialog that closes while its name box's completion list is open
    // (Enter typed with the list showing) would leave the list as the
    // program's popup: the main window, focused again by the window
    // manager meanwhile, would then never become active. The list goes with
    // the dialog.
    QObject::connect(&dialog, &QDialog::finished, &dialog, [] {
        for (int left = 8; left > 0 && QApplication::activePopupWidget() != nullptr; --left)
            QApplication::activePopupWidget()->close();
    });
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    if (parent_ != nullptr) parent_->activateWindow();
    if (!chosen) return std::nullopt;
    last = dialog.selectedFiles().constFirst();
    return last;
}

}  // namespace window
