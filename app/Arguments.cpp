#include "app/Arguments.h"

#include <QFileInfo>
#include <QTimer>
#include <string_view>

#include "window/Unit1.h"

namespace app {

const char* const kHelp =
    "usage: statement [FILE]\n"
    "\n"
    "Keeps a payroll accrual statement in a window. FILE, a statement file\n"
    "(.dat), is opened at start as the open command opens a chosen file.\n"
    "\n"
    "  -h, --help   this text\n"
    "  --version    the program's version\n"
    "  --           ends the options\n"
    "\n"
    "Of Qt's own options, -platform NAME, -display DISPLAY (X11),\n"
    "-qwindowgeometry WxH+X+Y and -qwindowtitle TITLE apply. The look is\n"
    "the program's own: -style and QT_STYLE_OVERRIDE are ignored.\n"
    "\n"
    "The command line companion is statement-tool(1).\n";

Arguments ParseArguments(const QStringList& args) {
    Arguments result;
    bool options = true;
    for (const QString& a : args) {
        if (options && a == QLatin1String("--")) {
            options = false;
        } else if (options && (a == QLatin1String("--help") || a == QLatin1String("-h"))) {
            result.action = Arguments::Action::kHelp;
            return result;
        } else if (options && a == QLatin1String("--version")) {
            result.action = Arguments::Action::kVersion;
            return result;
        } else if (options && a.size() > 1 && a.startsWith(QLatin1Char('-'))) {
            result.action = Arguments::Action::kUsageError;
            result.problem = QStringLiteral("unknown option ") + a;
            return result;
        } else if (!result.file.isEmpty()) {
            result.action = Arguments::Action::kUsageError;
            result.problem = QStringLiteral("one FILE at most");
            return result;
        } else {
            result.file = a;
        }
    }
    return result;
}

Arguments::Action EarlyAction(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") break;
        if (a == "--help" || a == "-h") return Arguments::Action::kHelp;
        if (a == "--version") return Arguments::Action::kVersion;
    }
    return Arguments::Action::kRun;
}

void ShowMainWindow(TForm1& form1, const Arguments& arguments) {
    form1.show();
    if (arguments.file.isEmpty()) return;
    const QString path = QFileInfo(arguments.file).absoluteFilePath();
    QTimer::singleShot(0, &form1, [&form1, path] { form1.OpenFile(path); });
}

}  // namespace app
