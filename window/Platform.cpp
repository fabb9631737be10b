#include "window/Platform.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QSettings>
#include <QStringDecoder>
#include <QStyleFactory>
#include <array>

namespace window {
namespace {

struct Cp1251Tables {
    std::array<QChar, 256> toUnicode{};
    QHash<char16_t, char> fromUnicode;
};

// Built once from Qt's own Windows-1251 decoder; 0x98, which the code page
// leaves unassigned, stays U+0098.
const Cp1251Tables& Tables() {
    static const Cp1251Tables tables = [] {
        Cp1251Tables t;
        QStringDecoder decoder("windows-1251");
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            QString one = decoder.isValid() ? decoder.decode(QByteArrayView(&byte, 1)) : QString();
            QChar c = one.size() == 1 ? one.at(0) : QChar(b);
            if (c == QChar::ReplacementCharacter) c = QChar(b);
            if (b >= 0xC0 && !decoder.isValid()) c = QChar(0x410 + b - 0xC0);
            t.toUnicode[static_cast<std::size_t>(b)] = c;
            if (b >= 0x80) t.fromUnicode.insert(c.unicode(), byte);
        }
        return t;
    }();
    return tables;
}

}  // namespace

QString FromCp1251(std::string_view bytes) {
    const auto& table = Tables().toUnicode;
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) *out++ = table[static_cast<unsigned char>(c)];
    return text;
}

std::string ToCp1251(const QString& text) {
    const auto& table = Tables().fromUnicode;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() < 0x80) {
            bytes.push_back(static_cast<char>(c.unicode()));
        } else if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            bytes.push_back('?');  // one character outside the code page
            ++i;
        } else {
            bytes.push_back(table.value(c.unicode(), '?'));
        }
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
    // Every letter after the first in lower case; the first stays as it is.
    name = name.section(QLatin1Char('.'), 0, 0);
    return name.left(1) + name.mid(1).toLower();
}

char LocaleDecimalSeparator() {
    const std::string point = ToCp1251(QLocale().decimalPoint());
    return point.size() == 1 && point != "?" ? point[0] : '.';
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
