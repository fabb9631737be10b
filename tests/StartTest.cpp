// Start-up tests: the window's command line, a FILE argument opened as the
// open command opens a chosen file, Qt's own texts in the user's language,
// and the real program without a display: answering --help and --version,
// saying in one line that it cannot open the display, or starting offscreen.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>
#include <vector>

#include "app/Arguments.h"
#include "statement/Schema.h"
#include "statement/Statement.h"
#include "tests/Lines.h"
#include "tests/ScriptedDialogs.h"
#include "window/Application.h"
#include "window/Unit1.h"

namespace {

using Action = app::Arguments::Action;

// Starts the program with `args` where no display can be had, with the
// variables `extra` ("NAME=VALUE") added.
void StartWithoutDisplay(QProcess& program, const QStringList& args, const QStringList& extra = {}) {
    // The child inherits this process's environment less the three variables that could hand Qt a
    // display or a platform. The extras go in after the removal, so a test can put one of them
    // back with a value of its own, as noDisplay does with DISPLAY.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
    // Section 0 is the name and everything from section 1 on is the value, so a value may itself
    // contain "=". "QT_QPA_PLATFORM=nosuch" sets QT_QPA_PLATFORM to "nosuch".
    for (const QString& variable : extra)
        env.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    program.setProcessEnvironment(env);
    // start() returns before the child is up; a program that could not be launched shows later,
    // when the caller's waitForStarted or waitForFinished returns false.
    program.start(QStringLiteral(STATEMENT_PROGRAM), args);
}

// The same, run to its end; whether it ended in time.
bool RunWithoutDisplay(QProcess& program, const QStringList& args, const QStringList& extra = {}) {
    StartWithoutDisplay(program, args, extra);
    // The limit is in milliseconds, so 20 seconds. False means a timeout or a program that did not
    // start, and the exit code then says nothing, which is why the tests verify this result first.
    return program.waitForFinished(20000);
}

// An X display no server answers: one without a socket.
QString DeadDisplay() {
    // A local X server for display n listens on the socket file Xn in /tmp/.X11-unix. If X4711
    // exists the loop tries X4712, and the result is then ":4712".
    int n = 4711;
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))) ++n;
    return QStringLiteral(":%1").arg(n);
}

}  // namespace

// Qt Test runs the private slots as tests in the order they are declared. A slot whose name ends
// in _data fills the table for the slot of the same name, which then runs once for each row. All
// of them share the one QApplication.
class StartTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test, so the forms built below live in an application set up by
    // the program's own function.
    void initTestCase() { window::SetUpApplication(*qApp); }

    // The action travels as an int, which the table can store and print without a meta type
    // declared for the enum.
    void arguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("file");
        QTest::newRow("none") << QStringList{} << int(Action::kRun) << QString();
        QTest::newRow("file") << QStringList{"a.dat"} << int(Action::kRun) << "a.dat";
        // After "--" an argument is a FILE even when it begins with a dash; the row "help after
        // --" holds the same rule for a word that would otherwise be an option.
        QTest::newRow("file named like an option") << QStringList{"--", "-a.dat"} << int(Action::kRun) << "-a.dat";
        QTest::newRow("file named -") << QStringList{"-"} << int(Action::kRun) << "-";
        // A request for help wins over a file given before it, yet the file already parsed stays
        // in the result.
        QTest::newRow("help") << QStringList{"a.dat", "--help"} << int(Action::kHelp) << "a.dat";
        QTest::newRow("-h") << QStringList{"-h"} << int(Action::kHelp) << QString();
        // The request for the version settles the action, so the unknown option after it no longer
        // makes a usage error.
        QTest::newRow("version") << QStringList{"--version", "--bogus"} << int(Action::kVersion) << QString();
        QTest::newRow("help after --") << QStringList{"--", "--help"} << int(Action::kRun) << "--help";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << int(Action::kUsageError) << QString();
        // With a second file the parse fails, and the first one is what remains in `file`.
        QTest::newRow("two files") << QStringList{"a.dat", "b.dat"} << int(Action::kUsageError) << "a.dat";
    }
    void arguments() {
        QFETCH(QStringList, args);
        QFETCH(int, action);
        QFETCH(QString, file);
        const app::Arguments parsed = app::ParseArguments(args);
        QCOMPARE(int(parsed.action), action);
        QCOMPARE(parsed.file, file);
        // The problem text is filled exactly when the action is a usage error; the other actions
        // must leave it empty.
        QCOMPARE(parsed.problem.isEmpty(), action != int(Action::kUsageError));
    }

    // Before Qt starts, its own options are passed over as Qt takes them out.
    void commandLineBeforeQt_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("file");
        // Covers the shapes a Qt option can take: value in the next argument, value joined by "=",
        // no value at all, and two dashes in place of one. What is left over is a.dat alone.
        QTest::newRow("Qt's options and a file")
            << QStringList{"-platform", "offscreen", "--style=Fusion", "-reverse", "a.dat", "--qwindowtitle", "T"}
            << int(Action::kRun) << "a.dat";
        // If "-style" did not take b.dat as its value, two files would be counted and the row
        // would end in a usage error.
        QTest::newRow("a Qt option's value is not a file")
            << QStringList{"-style", "b.dat", "a.dat"} << int(Action::kRun) << "a.dat";
        QTest::newRow("unknown beside Qt's")
            << QStringList{"-platform", "offscreen", "--bogus"} << int(Action::kUsageError) << QString();
        // Qt's options are matched by their whole names, so "-plat" is not taken as "-platform"
        // and counts as unknown.
        QTest::newRow("a prefix of Qt's") << QStringList{"-plat"} << int(Action::kUsageError) << QString();
        QTest::newRow("two files") << QStringList{"a.dat", "-title", "T", "b.dat"} << int(Action::kUsageError)
                                   << "a.dat";
    }
    void commandLineBeforeQt() {
        QFETCH(QStringList, args);
        QFETCH(int, action);
        QFETCH(QString, file);
        // The argv pointers lead into these arrays, so all strings are in place before the first
        // pointer is taken, and they outlive the parse. The first entry is the program's name,
        // which must not be counted as a FILE.
        std::vector<QByteArray> bytes{QByteArrayLiteral("statement")};
        for (const QString& a : args) bytes.push_back(a.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& b : bytes) argv.push_back(b.data());
        const app::Arguments parsed = app::ParseCommandLine(int(argv.size()), argv.data());
        QCOMPARE(int(parsed.action), action);
        QCOMPARE(parsed.file, file);
    }

    // "statement FILE": loaded, processed with the boxes' texts, Save
    // enabled, the full path in panel 1; no dialog asked.
    void fileArgumentIsOpened() {
        using namespace statement;
        using statement::support::Line;
        // Whole coefficients read the same under every decimal separator.
        const Line rows[] = {Line{{kNumber, "1"}, {kName, "A"}, {kGrade, "10"}, {kCoefficient, "2"}, {kAccrued, "0"}},
                             Line{{kNumber, "2"}, {kName, "B"}, {kGrade, "1"}, {kCoefficient, "1"}, {kAccrued, "0"}}};
        // Adds up what the rule itself says about both rows, so the count expected in Label7
        // follows the default base and threshold.
        int selected = 0;
        for (const auto& row : rows)
            selected +=
                support::RuleOf(row[kGrade], row[kCoefficient], kDefaultBaseText, kDefaultThresholdText).selected;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("staff.dat"));
        {
            // The file is made by a form of its own, in its own scope, so that its success message
            // stays out of the dialogs checked below. The dialogs are declared before the form
            // that points to them and so are destroyed after it.
            ScriptedDialogs quiet;
            TForm1 maker(&quiet);
            statement::Statement& core = maker.Core();
            // Row 0 is the header, so two records need three rows.
            core.StatementRows().SetRowCount(3);
            core.StatementRows().SetRow(1, rows[0]);
            core.StatementRows().SetRow(2, rows[1]);
            core.SaveFile(QFile::encodeName(path).toStdString());
            QCOMPARE(quiet.messages, QStringList{QStringLiteral("Данные из таблицы успешно записаны в файл!")});
        }
        const QString before = QDir::currentPath();
        // The argument is relative, and the old folder is back before the event loop loads the
        // file. The load can therefore succeed only if ShowMainWindow made the path full while the
        // temporary folder was current.
        QDir::setCurrent(dir.path());
        ScriptedDialogs dialogs;
        TForm1 form(&dialogs);
        app::ShowMainWindow(form, app::ParseArguments({QStringLiteral("staff.dat")}));
        QDir::setCurrent(before);
        auto* panel1 = form.findChild<QLabel*>(QStringLiteral("StatusPanel1"));
        // The load waits for the event loop, which this macro runs until the panel shows the path.
        // The checks after it rely on the load being over.
        QTRY_COMPARE(panel1->text(), path);
        QCOMPARE(form.findChild<QLabel*>(QStringLiteral("Label4"))->text(), QStringLiteral("2"));
        QCOMPARE(form.findChild<QLabel*>(QStringLiteral("Label7"))->text(), QString::number(selected));
        // The file holds 0 as the first row's amount, so a computed amount here shows that the
        // rows were processed after loading.
        QCOMPARE(std::string(form.Core().StatementRows().Cell(statement::kAccrued, 1)),
                 statement::support::AmountOf("10", "2", kDefaultBaseText));
        QVERIFY(form.findChild<QAction*>(QStringLiteral("N3"))->isEnabled());
        QCOMPARE(dialogs.opened + dialogs.saved, 0);
        QVERIFY(dialogs.errors.isEmpty());
    }

    void missingFileArgumentShowsTheErrorOnceTheWindowIsUp() {
        QTemporaryDir dir;
        ScriptedDialogs dialogs;
        TForm1 form(&dialogs);
        bool windowUpAtError = false;
        // Notes whether the window was visible at the moment the error arrived; looking after the
        // wait would not tell the order.
        dialogs.onError = [&] { windowUpAtError = form.isVisible(); };
        app::ShowMainWindow(form, app::ParseArguments({dir.filePath(QStringLiteral("missing.dat"))}));
        QVERIFY(dialogs.errors.isEmpty());  // not before the event loop runs
        QTRY_COMPARE(dialogs.errors, QStringList{QStringLiteral("File not found.")});
        QVERIFY(windowUpAtError);
        // A failed open leaves the panel with its starting text.
        QCOMPARE(form.findChild<QLabel*>(QStringLiteral("StatusPanel1"))->text(), QStringLiteral("File Name"));
    }

    // Qt's own texts, such as the file dialog's, follow the locale's language
    // when the system has Qt's translations for it.
    void qtTranslations() {
        // With no translator installed, translate() gives the source text back, which is the
        // baseline for the two changes below.
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
        QTranslator* russian = window::InstallQtTranslations(*qApp, QLocale(QLocale::Russian, QLocale::Russia));
        QVERIFY(russian != nullptr);
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Перейти к:"));
        // Deleting a QTranslator also takes it out of the application, so the English text returns
        // and later tests are not affected.
        delete russian;
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
        QVERIFY(window::InstallQtTranslations(*qApp, QLocale(QLocale::Zulu, QLocale::SouthAfrica)) == nullptr);
    }

    // The real program, with no display and no platform chosen: Qt would
    // fail to start, so these must answer before it.
    void helpAndVersionWithoutDisplay_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("help") << QStringList{"--help"} << "usage: statement [FILE]";
        QTest::newRow("-h") << QStringList{"-h"} << "usage: statement [FILE]";
        QTest::newRow("version") << QStringList{"--version"} << "statement " STATEMENT_VERSION;
        QTest::newRow("after a file") << QStringList{"a.dat", "--version"} << "statement " STATEMENT_VERSION;
    }
    void helpAndVersionWithoutDisplay() {
        QFETCH(QStringList, args);
        QFETCH(QString, firstLine);
        QProcess program;
        QVERIFY(RunWithoutDisplay(program, args));
        // An exit code has a meaning only after a normal exit, so the exit status is compared
        // first.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(program.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0), firstLine);
        QCOMPARE(program.readAllStandardError(), QByteArray());
    }

    // Where Qt cannot start, one line says so and the status is 1, in place
    // of Qt's abort and its advice to reinstall.
    void noDisplay_data() {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("line");
        QTest::newRow("DISPLAY not set") << QStringList{} << QStringList{"a.dat"}
                                         << "statement: cannot open the display (DISPLAY is not set)";
        // Looked up once, so that the rows using it and the lines they expect name the same
        // display.
        const QString dead = DeadDisplay();
        QTest::newRow("no server") << QStringList{"DISPLAY=" + dead} << QStringList{}
                                   << "statement: cannot open the display \"" + dead + "\"";
        // Here the display comes from the command line while DISPLAY is unset, and the message
        // must name the one that was asked for.
        QTest::newRow("-display") << QStringList{} << QStringList{"-display", dead}
                                  << "statement: cannot open the display \"" + dead + "\"";
        QTest::newRow("no such platform") << QStringList{"QT_QPA_PLATFORM=nosuch"} << QStringList{}
                                          << "statement: cannot open the display (Qt has no platform \"nosuch\")";
    }
    void noDisplay() {
        QFETCH(QStringList, environment);
        QFETCH(QStringList, args);
        QFETCH(QString, line);
        QProcess program;
        QVERIFY(RunWithoutDisplay(program, args, environment));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
        // The whole error output is compared, not its first line, so one further line from Qt
        // would fail the test.
        QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), line + QLatin1Char('\n'));
    }

    // Offscreen needs no display: the program starts and opens its FILE,
    // which the file's access time shows once the open has read it.
    void offscreenNeedsNoDisplay_data() {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("QT_QPA_PLATFORM") << QStringList{"QT_QPA_PLATFORM=offscreen"} << QStringList{};
        QTest::newRow("-platform") << QStringList{} << QStringList{"-platform", "offscreen"};
    }
    void offscreenNeedsNoDisplay() {
        QFETCH(QStringList, environment);
        QFETCH(QStringList, args);
        QTemporaryDir dir;
        struct statvfs volume {};
        // On a noatime mount reading a file leaves its access time alone, so the wait below could
        // not see the open.
        if (::statvfs(QFile::encodeName(dir.path()).constData(), &volume) == 0 && (volume.f_flag & ST_NOATIME) != 0)
            QSKIP("the temporary folder's file system keeps no access times (noatime)");
        const QString path = dir.filePath(QStringLiteral("a.dat"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // One record's worth of zero bytes, so the program finds a whole record to read.
            file.write(QByteArray(statement::kRecordSize, '\0'));
        }
        // Older than the file's last change, so that reading it sets a new one.
        const QByteArray name = QFile::encodeName(path);
        // The first entry is the access time, set to second 0; UTIME_OMIT leaves the modification
        // time as it is. A relatime mount renews an access time that is older than the last
        // change, so the program's read shows.
        struct timespec times[2] = {{0, 0}, {0, UTIME_OMIT}};
        QCOMPARE(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
        struct stat before {};
        QCOMPARE(::stat(name.constData(), &before), 0);
        QProcess program;
        // The path is appended last, after "-platform offscreen" where the row has it, and so is
        // read as the FILE.
        StartWithoutDisplay(program, args << path, environment);
        QVERIFY(program.waitForStarted());
        struct stat now {};
        // The wait also ends when the program exits, so a failed start is reported at once rather
        // than after 30 seconds. The check below tells the two endings apart.
        QTRY_VERIFY_WITH_TIMEOUT((::stat(name.constData(), &now) == 0 && now.st_atime != before.st_atime) ||
                                     program.state() == QProcess::NotRunning,
                                 30000);
        QVERIFY2(program.state() == QProcess::Running, program.readAllStandardError().constData());
        // The program would go on running its event loop, so it is killed and then waited for
        // before the temporary folder goes away.
        program.kill();
        program.waitForFinished();
    }

    void usageErrorWithoutDisplay_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("problem");
        QTest::newRow("unknown option") << QStringList{"--bogus"} << "statement: unknown option --bogus";
        QTest::newRow("beside Qt's") << QStringList{"-style", "Fusion", "-x"} << "statement: unknown option -x";
        QTest::newRow("two files") << QStringList{"a.dat", "b.dat"} << "statement: one FILE at most";
    }
    void usageErrorWithoutDisplay() {
        QFETCH(QStringList, args);
        QFETCH(QString, problem);
        QProcess program;
        QVERIFY(RunWithoutDisplay(program, args));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        // Status 2 stands for a usage error and 1 for a display that cannot be opened. Both
        // conditions hold here, so getting 2 shows that the arguments are judged first.
        QCOMPARE(program.exitCode(), 2);
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        QCOMPARE(err.section(QLatin1Char('\n'), 0, 0), problem);
        QCOMPARE(err.section(QLatin1Char('\n'), 1, 1), QStringLiteral("usage: statement [FILE]"));
    }
};

// Builds the QApplication that the tests reach as qApp. The class is declared in a .cpp file, so
// its moc output has to be included below for Qt Test to find the slots.
QTEST_MAIN(StartTest)
#include "StartTest.moc"
