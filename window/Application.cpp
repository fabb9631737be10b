/*
 * Gives the application object its names, icon, style and font, makes the window title from the
 * program file's name, and installs Qt's translations. Nothing is kept here between calls: what is
 * set lives in Qt's application object. The title falls back on the application name that
 * SetUpApplication sets, so that call comes before the first title.
 */
#include "window/Application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTranslator>

namespace window {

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
    // The application takes ownership of the proxy style, and the proxy of the Fusion style inside
    // it.
    application.setStyle(new Style(QStyleFactory::create(QStringLiteral("Fusion"))));
    // Tahoma where installed, else a free sans-serif of no greater width.
    const QStringList families = QFontDatabase::families();
    QString family = QStringLiteral("DejaVu Sans");
    for (const QString& candidate : {QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans")}) {
        if (families.contains(candidate)) {
            family = candidate;
            // Stops at the first match, so Tahoma wins where both are installed.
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
    // left and mid accept a name of one letter or none, so neither needs a case of its own.
    return name.left(1) + name.mid(1).toLower();
}

QTranslator* InstallQtTranslations(QApplication& application, const QLocale& locale) {
    auto* translator = new QTranslator(&application);
    // The search goes from the specific name to the general one, such as qtbase_de_DE before
    // qtbase_de.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    // Installing does not pass ownership; the parent given above deletes the translator.
    QCoreApplication::installTranslator(translator);
    return translator;
}

}  // namespace window
