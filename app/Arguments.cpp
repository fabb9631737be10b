/*
 * Sorts the arguments in two stages: ParseCommandLine drops Qt's options from the raw argv, and
 * ParseArguments turns the rest into an action and at most one file. Neither stage needs an
 * application object, so main can call the first before Qt starts and run ParseArguments again on
 * what Qt leaves. ShowMainWindow then uses the result of a kRun.
 */
#include "app/Arguments.h"

#include <QFileInfo>
#include <QTimer>
#include <string_view>

#include "window/Unit1.h"

namespace app {

// Ends with its own newline, since main adds none when it prints this to stdout for help or to
// stderr below a usage problem.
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

// The first argument that settles the action ends the reading, so "--help --bogus" is help and
// "--bogus --help" a usage error. A file read earlier stays in the result.
Arguments ParseArguments(const QStringList& args) {
    Arguments result;
    bool options = true;
    for (const QString& a : args) {
        if (options && a == QLatin1String("--")) {
            // From here on a leading dash means nothing: "-- --help" names a file called "--help",
            // and a second "--" is a file name too.
            options = false;
        } else if (options && (a == QLatin1String("--help") || a == QLatin1String("-h"))) {
            result.action = Arguments::Action::kHelp;
            return result;
        } else if (options && a == QLatin1String("--version")) {
            result.action = Arguments::Action::kVersion;
            return result;
        } else if (options && a.size() > 1 && a.startsWith(QLatin1Char('-'))) {
            // A lone "-" is too short for this branch and is taken as FILE.
            result.action = Arguments::Action::kUsageError;
            result.problem = QStringLiteral("unknown option ") + a;
            return result;
        } else if (!result.file.isEmpty()) {
            result.action = Arguments::Action::kUsageError;
            result.problem = QStringLiteral("one FILE at most");
            return result;
        } else {
            // An empty argument also lands here and leaves the file empty, so a later FILE is
            // still accepted.
            result.file = a;
        }
    }
    return result;
}

namespace {

// The options QGuiApplication, QApplication and the X11 platform take out of
// the command line, each with one dash or two; "takes a value" ones also as
// -name=VALUE where Qt reads that form.
struct QtOption {
    // Without dashes, as QtOptionLength strips them before comparing.
    std::string_view name;
    bool value;
    bool joined;  // also -name=VALUE
};
// The order is free, because a name must match whole or up to its "=": "-stylesheet=a" does not
// match "style".
constexpr QtOption kQtOptions[] = {
    {"platform", true, false},
    {"platformpluginpath", true, false},
    {"platformtheme", true, false},
    {"plugin", true, true},
    {"qwindowgeometry", true, false},
    {"qwindowtitle", true, false},
    {"qwindowicon", true, false},
    {"geometry", true, false},
    {"title", true, false},
    {"icon", true, false},
    {"session", true, true},
    {"style", true, true},
    {"stylesheet", true, true},
    {"display", true, false},
    {"name", true, false},
    {"visual", true, false},
    {"qmljsdebugger", false, true},
    {"reverse", false, false},
    {"testability", false, false},
    {"widgetcount", false, false},
    {"nograb", false, false},
    {"dograb", false, false},
    {"sync", false, false},
};

// How many arguments from `a` on are one of Qt's options: 0 (none of its),
// 1, or 2 with its value.
int QtOptionLength(std::string_view a, bool valueFollows) {
    if (a.size() < 2 || a[0] != '-') return 0;
    // A bare "--" becomes empty here and matches no name, so it reaches ParseArguments as the end
    // of the options.
    a.remove_prefix(a[1] == '-' ? 2 : 1);
    for (const QtOption& o : kQtOptions) {
        // An option that lacks its value at the end of the line counts as 1, which keeps the
        // caller within argc.
        if (a == o.name) return o.value && valueFollows ? 2 : 1;
        // The size test comes first so that the index of "=" lies inside the text.
        if (o.joined && a.size() > o.name.size() && a.substr(0, o.name.size()) == o.name && a[o.name.size()] == '=')
            return 1;
    }
    return 0;
}

}  // namespace

Arguments ParseCommandLine(int argc, char** argv) {
    QStringList left;
    for (int i = 1; i < argc; ++i) {
        const int qt = QtOptionLength(argv[i], i + 1 < argc);
        // For "-platform offscreen a.dat" the length is 2: i goes from 1 to 2 here, the loop moves
        // it to 3, and only a.dat is kept.
        if (qt > 0)
            i += qt - 1;
        else
            left << QString::fromLocal8Bit(argv[i]);
    }
    return ParseArguments(left);
}

void ShowMainWindow(TForm1& form1, const Arguments& arguments) {
    form1.show();
    if (arguments.file.isEmpty()) return;
    // Resolved now, so the later open does not depend on the working directory at that time.
    const QString path = QFileInfo(arguments.file).absoluteFilePath();
    // With form1 as the timer's context, the call is dropped if the form is destroyed first. The
    // path is captured by value because it outlives this function.
    QTimer::singleShot(0, &form1, [&form1, path] { form1.OpenFile(path); });
}

}  // namespace app
