// Start-up: the application, the main window (whose creation puts the
// statement into its start state), the about box created hidden, then the
// event loop until the main window closes.

#include <QApplication>
#include <QLocale>
#include <csignal>
#include <cstdio>

#include "app/Arguments.h"
#include "app/Platform.h"
#include "statement/StandardStreams.h"
#include "window/Application.h"
#include "window/Unit1.h"
#include "window/Unit2.h"

namespace {

constexpr int kExitUsage = 2;

int Answer(const app::Arguments& arguments) {
    switch (arguments.action) {
        case app::Arguments::Action::kUsageError:
            std::fprintf(stderr, "statement: %s\n%s", qPrintable(arguments.problem), app::kHelp);
            return kExitUsage;
        case app::Arguments::Action::kHelp:
            std::fputs(app::kHelp, stdout);
            return 0;
        case app::Arguments::Action::kVersion:
            std::puts("statement " STATEMENT_VERSION);
            return 0;
        case app::Arguments::Action::kRun:
            break;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!statement::OpenStandardDescriptors()) return 1;  // nothing opened may take a standard stream's number
    std::signal(SIGXFSZ, SIG_IGN);  // past the file-size limit a write fails with EFBIG: "Disk full."
    std::signal(SIGPIPE, SIG_IGN);  // a FIFO whose reader left fails the save ("I/O error 32."), not the program
    // Answered before Qt starts, which without a display would abort the
    // program first.
    if (const app::Arguments early = app::ParseCommandLine(argc, argv); early.action != app::Arguments::Action::kRun)
        return Answer(early);

    // Without a display Qt cannot start: one line and exit status 1.
    app::PlatformStart start;
    QApplication application(argc, argv);
    start.Release();
    // What Qt left: the same, unless it knows an option the early reading
    // passed on as ours.
    const app::Arguments arguments = app::ParseArguments(QApplication::arguments().mid(1));
    if (arguments.action != app::Arguments::Action::kRun) return Answer(arguments);
    window::SetUpApplication(application);
    window::InstallQtTranslations(application, QLocale());

    TForm1 form1;
    TForm2 form2(&form1);
    form1.SetAboutBox(&form2);
    app::ShowMainWindow(form1, arguments);
    return application.exec();
}
