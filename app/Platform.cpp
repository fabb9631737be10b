/*
 * Queues Qt's messages from the construction of a PlatformStart until Release replays them in
 * order, or until a fatal one ends the process with a reason drawn from the queue. The queue and
 * the former handler are shared by the whole file, as a Qt message handler is a plain function
 * without a user pointer. The code therefore counts on one PlatformStart at a time.
 */
#include "app/Platform.h"

#include <QMessageLogContext>
#include <QRegularExpression>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace app {
namespace {

// The char pointers are kept as they came, so the strings behind them must last until Release.
// Only the text is held by value.
struct Held {
    QtMsgType type;
    const char* file;
    int line;
    const char* function;
    const char* category;
    QString text;
};

std::vector<Held> held;
QtMessageHandler previous = nullptr;

// What the held messages say went wrong, after "cannot open the display".
QString Why(const QString& fatal) {
    static const QRegularExpression connect(QStringLiteral("could not connect to display *(.*)$"));
    static const QRegularExpression plugin(
        QStringLiteral("(Could not (find|load)) the Qt platform plugin \"([^\"]*)\""));
    // A failed display connection is looked for through the whole queue first, so it wins over a
    // plugin message that came earlier. "could not connect to display :9" gives " ":9"".
    for (const Held& h : held) {
        if (const QRegularExpressionMatch m = connect.match(h.text); m.hasMatch()) {
            const QString name = m.captured(1).trimmed();
            return name.isEmpty() ? QStringLiteral(" (DISPLAY is not set)") : QStringLiteral(" \"%1\"").arg(name);
        }
    }
    for (const Held& h : held) {
        if (const QRegularExpressionMatch m = plugin.match(h.text); m.hasMatch()) {
            // Group 2 is "find" or "load", group 3 the platform's name.
            return m.captured(2) == QLatin1String("find")
                       ? QStringLiteral(" (Qt has no platform \"%1\")").arg(m.captured(3))
                       : QStringLiteral(" (Qt's platform \"%1\" did not start)").arg(m.captured(3));
        }
    }
    // Neither pattern matched: the first line of the fatal text serves as the reason.
    return QStringLiteral(" (%1)").arg(fatal.section(QLatin1Char('\n'), 0, 0));
}

void Hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "statement: cannot open the display%s\n", qPrintable(Why(text)));
        // _Exit runs no exit handlers or destructors and need not flush streams, so the line is
        // pushed out first.
        std::fflush(stderr);
        std::_Exit(kExitNoDisplay);  // Qt would abort once this returns
    }
    held.push_back({type, context.file, context.line, context.function, context.category, text});
}

}  // namespace

PlatformStart::PlatformStart() {
    previous = qInstallMessageHandler(Hold);
}

PlatformStart::~PlatformStart() {
    Release();
}

void PlatformStart::Release() {
    // Makes a second call do nothing: main releases early and the destructor calls again.
    if (!holding_) return;
    holding_ = false;
    // Put back before the replay, so that a message raised meanwhile does not reach Hold and grow
    // the vector being walked.
    qInstallMessageHandler(previous);
    for (const Held& h : held) previous(h.type, QMessageLogContext(h.file, h.line, h.function, h.category), h.text);
    held.clear();
}

}  // namespace app
