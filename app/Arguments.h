#pragma once
// The window's command line: statement [FILE], plus --help and --version.
// Qt takes its own options (-platform, -style, ...) out first.

#include <QString>
#include <QStringList>

class TForm1;

namespace app {

struct Arguments {
    enum class Action { kRun, kHelp, kVersion, kUsageError };
    Action action = Action::kRun;
    QString file;     // to open at start; empty: none
    QString problem;  // for kUsageError
};

// Reads the arguments after the program's name. "--" ends the options; "-h",
// "--help" and "--version" take effect where they stand.
Arguments ParseArguments(const QStringList& args);

// Reads the command line before Qt starts, as ParseArguments reads what Qt
// leaves of it: Qt's own options (-platform NAME, --style=NAME, ...) are
// passed over as Qt takes them out. So --help, --version and a usage error
// are answered without a display.
Arguments ParseCommandLine(int argc, char** argv);

// Shows the main window; a FILE given is opened as its full path once the
// event loop runs, so that an error box has the window to stand on.
void ShowMainWindow(TForm1& form1, const Arguments& arguments);

extern const char* const kHelp;

}  // namespace app
