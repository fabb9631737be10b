#include "window/Platform.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QTranslator>

#include "statement/Cp1251.h"

namespace window {

QString FromCp1251(std::string_view bytes) {
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) *out++ = QChar(statement::cp1251::CodeOf(static_cast<unsigned char>(c)));
    return text;
}

std::string ToCp1251(const QString& text) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;  // one '?' a character
        bytes.push_back(statement::cp1251::FromUtf16(c.unicode()));
    }
    return bytes;
}

namespace {

// Tooltips come after the pointer rests 500 ms on a button.
class Style : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_ToolTip_WakeUpDelay) return 500;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

}  // namespace

void SetUpApplication(QApplication& application) {
    application.setApplicationName(QStringLiteral("statement"));
    application.setDesktopFileName(QStringLiteral("statement"));
    application.setWindowIcon(QIcon(QStringLiteral(":/statement.svg")));
    application.setStyle(new Style(QStyleFactory::create(QStringLiteral("Fusion"))));
    // Tahoma where installed, else a free sans-serif of no greater width.
    const QStringList families = QFontDatabase::families();
    QString family = QStringLiteral("DejaVu Sans");
    for (const QString& candidate : {QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans")}) {
        if (families.contains(candidate)) {
            family = candidate;
            break;
        }
    }
    QFont font(family);
    font.setPointSize(8);
    application.setFont(font);
}

QString ApplicationTitle() {
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (name.isEmpty()) name = QCoreApplication::applicationName();
    name = name.section(QLatin1Char('.'), 0, 0).toLower();
    if (!name.isEmpty()) name[0] = name[0].toUpper();
    return name;
}

QTranslator* InstallQtTranslations(QApplication& application, const QLocale& locale) {
    auto* translator = new QTranslator(&application);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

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
