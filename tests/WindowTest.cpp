// Window tests: the real TForm1 and TForm2 driven by clicks, keys and menu
// actions on Qt's offscreen platform, with the dialogs replaced by a fake.

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QtTest>
#include <functional>
#include <optional>

#include "statement/NumberText.h"
#include "statement/Statement.h"
#include "tests/Lines.h"
#include "tests/Locales.h"
#include "tests/ScriptedDialogs.h"
#include "window/Application.h"
#include "window/Dialogs.h"
#include "window/Placement.h"
#include "window/QtText.h"
#include "window/StringGrid.h"
#include "window/Unit1.h"
#include "window/Unit2.h"

namespace {

using FakeDialogs = ScriptedDialogs;  // each choice takes the next of `files`; none left: cancelled
using statement::kAccrued;
using statement::kCoefficient;
using statement::kGrade;
using statement::kName;
using statement::kNumber;
using statement::support::Line;

// The accrued amount the core's rule gives a row of `grade` and
// `coefficient` at the base amount `base`.
QString AmountOf(std::string_view grade, std::string_view coefficient, const QString& base) {
    // The rule sees the same text forms the program uses, so a coefficient such as "2,0" parses
    // here only while the decimal separator is a comma, as init() leaves it. Tests take their
    // expected amounts from here instead of writing them out as literals.
    return QString::fromStdString(statement::support::AmountOf(grade, coefficient, base.toStdString()));
}

// Types text as key presses, Cyrillic included (QTest's own helpers know
// only ASCII).
void Type(QWidget* widget, const QString& text) {
    // The receiver is looked up again for every event, since the first character typed into a grid
    // cell opens an editor that takes the focus. Typing "Щук" thus sends the press of "Щ" to the
    // grid and the rest to the editor. The widget argument serves only when nothing has the focus.
    // The key code is 0, so only the text of the event counts.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : widget, &release);
    }
}

// A real double click: press, release, then a press that is also a double
// click, and its release.
void DoubleClick(QWidget* widget) {
    const QPointF at = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(at);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonPress,
                                    QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        // Qt reports in this argument the buttons still down after the event, so a release carries
        // none while a press or double click carries the left button.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, global, Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
}

// What a command leaves behind; only what is set is checked.
struct Outcome {
    // An unset field means "not checked", which differs from a field set to an empty text: name1 =
    // "" demands that the first name be empty. These strings are compared through fromLatin1, so
    // they must stay free of Cyrillic.
    std::optional<const char*> label4, rowHeader3, name1;
    std::optional<QString> label7;
    // Whole lists are compared, so both the order and the number of messages matter: an extra or
    // repeated message fails the case.
    std::optional<QStringList> amounts, errors, messages;
    std::optional<bool> saveEnabled, visible;
    std::optional<int> opened, saved;
    std::optional<QString> written;  // a file that must exist
};

// Saving reports this once for each row that lacks usable data and still goes on to write, so two
// rows without amounts give kBadData, kBadData, kSaved.
const QString kBadData = QStringLiteral("Некорректные данные в таблице!");
const QString kSaved = QStringLiteral("Данные из таблицы успешно записаны в файл!");

// The rows the wiring cases start from, and the boxes' texts they run with.
const Line kWiringRows[] = {Line{{kNumber, "1"}, {kName, "A"}, {kGrade, "2"}, {kCoefficient, "1,5"}, {kAccrued, ""}},
                            Line{{kNumber, "2"}, {kName, "B"}, {kGrade, "3"}, {kCoefficient, "2,0"}, {kAccrued, ""}}};
const QString kWiringBase = QStringLiteral("100");
const QString kWiringThreshold = QStringLiteral("400");

}  // namespace

// Lets a test data column carry an Outcome, which wiring_data() and QFETCH need. The macro must
// stand at global scope and after the complete type, hence its place between the unnamed namespace
// and the class.
Q_DECLARE_METATYPE(Outcome)

class WindowTest : public QObject {
    Q_OBJECT

private:
    // The fake is owned by this class and deleted in cleanup() after the form that holds a pointer
    // to it. The tests steer it through `files` and read back `messages`, `errors`, `opened` and
    // `saved`.
    FakeDialogs* dialogs = nullptr;
    TForm1* form = nullptr;
    // A child of the form, so deleting the form deletes it too; cleanup() must not delete it a
    // second time.
    TForm2* about = nullptr;
    // One directory for the whole run: it isn't emptied between tests or data rows, so a file one
    // of them writes is there for the later ones. A name meant to be missing, such as missing.dat,
    // must not be written by any test.
    QTemporaryDir dir;

    // Finds a control by type and object name at any depth below the form. A wrong name or type
    // ends the whole run through qFatal, so callers use the result without a null check.
    template <typename T>
    T* Child(const char* name) const {
        T* child = form->findChild<T*>(QString::fromLatin1(name));
        if (child == nullptr) qFatal("no child %s", name);
        return child;
    }
    QAction* Action(const char* name) const { return Child<QAction>(name); }
    QToolButton* Button(const char* name) const { return Child<QToolButton>(name); }
    window::StringGrid* Grid1() const { return Child<window::StringGrid>("StringGrid1"); }
    QString Label(const char* name) const { return Child<QLabel>(name)->text(); }
    QString Panel(int panel) const { return Label(panel == 0 ? "StatusPanel0" : "StatusPanel1"); }
    // Reads the core's table, not the view, so a test sees what a command would work on. Indexes
    // are the table's own: row 0 is the heading row and row 1 the first data row, which the grid's
    // model calls row 0.
    QString Cell(int column, int row) const {
        return window::FromCp1251(form->Core().StatementRows().Cell(column, row));
    }
    // Runs "place" of a command: a main-menu or context-menu item, or a
    // toolbar button, by its name.
    void Fire(const QString& place) const {
        // A button gets a real mouse click, an action gets trigger(), and both do nothing when the
        // control is disabled; that is why wiring() enables N3 first. Buttons are searched before
        // actions, so a name must not belong to both.
        if (auto* button = form->findChild<QToolButton*>(place)) {
            QTest::mouseClick(button, Qt::LeftButton);
        } else if (auto* action = form->findChild<QAction*>(place)) {
            action->trigger();
        } else {
            // QFAIL returns from this helper alone: the test is marked as failed, but the lines
            // after the call to Fire() still run.
            QFAIL(qPrintable("no control " + place));
        }
    }
    // The grid's columns are the table's after the fixed kNumber, which it
    // shows as the row headers.
    void SetCurrent(int row, statement::Column column = kName) const {
        // Takes the table's indexes and shifts both by one for the model. SetCurrent(1) with the
        // default kName lands on model index (0, 0), the first name.
        auto* grid = Grid1();
        grid->setCurrentIndex(grid->model()->index(row - 1, column - 1));
    }
    // A statement file of `rows` (names in UTF-8) made through the core, the
    // way the program saves.
    QString WriteStatement(const QString& name, const std::vector<Line>& rows) {
        // Borrows the form's own table, so whatever the table held before is lost. A test must
        // call this before it sets up rows of its own.
        statement::Statement& core = form->Core();
        // One more than the data rows, for the heading row: two rows need a count of 3.
        core.StatementRows().SetRowCount(static_cast<int>(rows.size()) + 1);
        // The core keeps texts in CP1251, so the UTF-8 name is converted on the way in, as Cell()
        // converts it on the way out. The other fields are passed on as they are, so they should
        // be plain ASCII.
        for (std::size_t r = 0; r < rows.size(); ++r)
            core.StatementRows().SetRow(static_cast<int>(r) + 1,
                                        rows[r].With(kName, window::ToCp1251(QString::fromStdString(rows[r][kName]))));
        const QString path = dir.filePath(name);
        // The rows given here have no amounts, so saving leaves messages in the fake. Clearing the
        // table and then those messages lets the calling test start from an empty statement and
        // count only its own messages.
        core.SaveFile(QFile::encodeName(path).toStdString());
        core.Clear();
        dialogs->messages.clear();
        return path;
    }

private slots:
    // Runs once, before the first window is made, since it configures the application object
    // shared by every test.
    void initTestCase() { window::SetUpApplication(*qApp); }

    // Runs before every test and before every data row, so each starts from a fresh window with
    // one empty row. The fake is made first because the form takes it in its constructor. The two
    // model testers are children of the form and go away with it.
    void init() {
        dialogs = new FakeDialogs;
        form = new TForm1(dialogs);
        about = new TForm2(form);
        form->SetAboutBox(about);
        // Every change the commands make to the tables must keep both models
        // consistent for their views.
        for (const char* grid : {"StringGrid1", "StringGrid2"})
            new QAbstractItemModelTester(Child<window::StringGrid>(grid)->model(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest, form);
        form->show();
        // Without an active window QApplication::focusWidget() is null, and many tests send their
        // keys to whatever it returns.
        QVERIFY(QTest::qWaitForWindowActive(form));
        // The separator belongs to the process, not to the window, and
        // decimalSeparatorFollowsTheLocale() leaves a point behind. Setting the comma here lets
        // coefficients such as "1,5" be read in each test, whatever ran before and whatever locale
        // the machine has.
        statement::SetDecimalSeparator(',');
    }

    void cleanup() {
        // The form goes first, since it still holds the pointer to the fake. The null also makes a
        // test data function that reaches for the window fail at once: such functions run before
        // init(), when no form exists.
        delete form;
        delete dialogs;
        form = nullptr;
    }

    void startState() {
        QCOMPARE(form->windowTitle(), QStringLiteral("Пример к Тарвик. Меню, панель инструментов и строка состояния."));
        QCOMPARE(form->centralWidget()->size().width(), 521);
        // The height is checked as a sum, so the share of the status bar may vary with the style
        // while the window as a whole keeps its size.
        QCOMPARE(form->centralWidget()->height() + Child<QStatusBar>("StatusBar1")->height(), 654);
        QCOMPARE(Label("Label4"), QStringLiteral("1"));
        QCOMPARE(Label("Label7"), QStringLiteral("..."));
        QCOMPARE(Panel(0), QStringLiteral(" Редактирование"));
        QCOMPARE(Panel(1), QStringLiteral("File Name"));
        // At the start the menu item for saving is disabled while the toolbar button for the same
        // command is enabled. The difference is intended and
        // saveFromTheToolbarWhileTheMenuItemIsDisabled() depends on it.
        QVERIFY(!Action("N3")->isEnabled());
        QVERIFY(Button("SpeedButton3")->isEnabled());
        QVERIFY(Grid1()->hasFocus());
        // The model counts data rows only: the heading row shows as the horizontal header and the
        // number column as the vertical one.
        QCOMPARE(Grid1()->model()->rowCount(), 1);
        QCOMPARE(Grid1()->model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("1"));
        QCOMPARE(Grid1()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("  ФИО"));
        QCOMPARE(Child<QLineEdit>("Edit1")->text(), QStringLiteral("72000"));
        QCOMPARE(Child<QLineEdit>("Edit2")->text(), QStringLiteral("1000000"));
        QCOMPARE(Child<QLabel>("Label1")->pos(), QPoint(16, 29));
        QCOMPARE(Grid1()->geometry(), QRect(16, 75, 417, 291));
        QCOMPARE(Child<window::StringGrid>("StringGrid2")->geometry(), QRect(15, 425, 417, 161));
        // Neither table shows a scroll bar at the start.
        QVERIFY(!Grid1()->verticalScrollBar()->isVisible());
        QVERIFY(!Grid1()->horizontalScrollBar()->isVisible());
    }

    void menusHoldTheirItemsInOrder() {
        // Separators are actions too, so they count in these lists and need object names: an
        // unnamed action would appear as an empty string and break the comparison.
        auto names = [](QWidget* menu) {
            QStringList list;
            for (QAction* a : menu->actions()) list << a->objectName();
            return list;
        };
        QCOMPARE(names(Child<QMenu>("N1")), (QStringList{"N2", "N3", "N15", "N5", "N6", "N7"}));
        QCOMPARE(names(Child<QMenu>("N8")), (QStringList{"N9", "N10", "N16", "N17", "N18", "N11", "N12", "N13"}));
        QCOMPARE(names(Child<QMenu>("PopupMenu1")), (QStringList{"N4", "N19", "N20", "N21", "N22", "N23"}));
        QVERIFY(form->menuBar()->actions().contains(Action("N14")));
        // Buttons are 23 pixels wide at a step of 24 inside a group, so the first covers 0 to 22
        // and the second starts at 24. Larger steps, such as 72 to 120, are the gaps between
        // groups.
        const struct {
            const char* name;
            int left;
            const char* hint;
        } buttons[] = {{"SpeedButton1", 0, "Очистить"},
                       {"SpeedButton2", 24, "Открыть"},
                       {"SpeedButton3", 48, "Сохранить"},
                       {"SpeedButton4", 72, "Обработка"},
                       {"SpeedButton5", 120, "Добавить строку"},
                       {"SpeedButton6", 144, "Удалить строку"},
                       {"SpeedButton7", 192, "Просмотр"},
                       {"SpeedButton8", 216, "Редактирование"},
                       {"SpeedButton9", 256, "Выход"}};
        for (const auto& b : buttons) {
            QCOMPARE(Button(b.name)->geometry(), QRect(b.left, 0, 23, 22));
            QCOMPARE(Button(b.name)->toolTip(), QString::fromUtf8(b.hint));
            // A toolbar click must not take the focus: an editor open in the grid stays open and
            // keeps receiving keys while the command runs.
            QCOMPARE(Button(b.name)->focusPolicy(), Qt::NoFocus);
        }
    }

    // Every command from each of its places does the same: what it leaves
    // behind is a row of expected values.
    void wiring_data() {
        QTest::addColumn<QString>("place");
        QTest::addColumn<Outcome>("outcome");
        // The form doesn't exist yet when this function runs, so the expected values come from
        // constants, the shared directory and the core's free functions alone.
        const QString file = dir.filePath(QStringLiteral("wiring.dat"));
        Outcome add, remove, clear, open, save, process, exit;
        add.label4 = "3";
        add.rowHeader3 = "3";
        // Row 1 is the current row when the command fires, so deleting it leaves one row and moves
        // "B" up to row 1.
        remove.label4 = "1";
        remove.name1 = "B";
        clear.label4 = "1";
        clear.name1 = "";
        // wiring() enables the item beforehand, so this shows that clearing itself turns it off.
        clear.saveEnabled = false;
        open.opened = 1;
        open.errors = QStringList{QStringLiteral("File not found.")};
        save.saved = 1;
        save.messages = QStringList{kBadData, kBadData, kSaved};  // no amounts yet
        save.written = file;
        statement::SetDecimalSeparator(',');  // as init() sets it, for the rows' texts
        int selected = 0;
        // The optional must hold a list before the loop appends through the arrow operator, which
        // is undefined on an empty optional.
        process.amounts = QStringList();
        for (const Line& row : kWiringRows) {
            // The same rule yields both expectations: its text is the row's amount, and its
            // `selected` flag adds 0 or 1 to the count that Label7 must show.
            const statement::Accrual rule = statement::support::RuleOf(
                row[kGrade], row[kCoefficient], kWiringBase.toStdString(), kWiringThreshold.toStdString());
            process.amounts->append(QString::fromStdString(std::string(rule.Text())));
            selected += rule.selected;
        }
        process.label7 = QString::number(selected);
        process.saveEnabled = true;
        exit.visible = false;
        // The order matters: "open" expects wiring.dat to be missing, and "save" creates it in the
        // shared directory, so the "open" rows must come first. Qt Test runs rows in the order
        // they were added. The table makes 17 of them, with names such as "add from N17".
        const struct {
            const char* command;
            QStringList places;
            Outcome outcome;
        } table[] = {
            {"add", {"N17", "N4", "SpeedButton5"}, add}, {"delete", {"N18", "N19", "SpeedButton6"}, remove},
            {"clear", {"N5", "SpeedButton1"}, clear},    {"open", {"N2", "SpeedButton2"}, open},
            {"save", {"N3", "SpeedButton3"}, save},      {"process", {"N15", "N20", "SpeedButton4"}, process},
            {"exit", {"N7", "SpeedButton9"}, exit},
        };
        for (const auto& row : table)
            for (const QString& place : row.places)
                QTest::newRow(qPrintable(QString::fromLatin1(row.command) + " from " + place)) << place << row.outcome;
    }

    void wiring() {
        QFETCH(QString, place);
        QFETCH(Outcome, outcome);
        // The core is changed directly, behind the view's back; the grid catches up when a command
        // refreshes it.
        form->Core().AddRow();  // two rows
        form->Core().StatementRows().SetRow(1, kWiringRows[0]);
        form->Core().StatementRows().SetRow(2, kWiringRows[1]);
        Child<QLineEdit>("Edit1")->setText(kWiringBase);
        Child<QLineEdit>("Edit2")->setText(kWiringThreshold);
        Action("N3")->setEnabled(true);  // so the menu item can be triggered here
        SetCurrent(1);
        // Only opening and saving take this name from the fake; the other commands leave it
        // unused.
        dialogs->files = {dir.filePath(QStringLiteral("wiring.dat"))};
        Fire(place);
        if (outcome.label4) QCOMPARE(Label("Label4"), QString::fromLatin1(*outcome.label4));
        if (outcome.rowHeader3)
            QCOMPARE(Grid1()->model()->headerData(2, Qt::Vertical).toString(),
                     QString::fromLatin1(*outcome.rowHeader3));
        if (outcome.name1) QCOMPARE(Cell(kName, 1), QString::fromLatin1(*outcome.name1));
        if (outcome.amounts) QCOMPARE((QStringList{Cell(kAccrued, 1), Cell(kAccrued, 2)}), *outcome.amounts);
        if (outcome.label7) QCOMPARE(Label("Label7"), *outcome.label7);
        if (outcome.saveEnabled) QCOMPARE(Action("N3")->isEnabled(), *outcome.saveEnabled);
        if (outcome.opened) QCOMPARE(dialogs->opened, *outcome.opened);
        if (outcome.saved) QCOMPARE(dialogs->saved, *outcome.saved);
        if (outcome.errors) QCOMPARE(dialogs->errors, *outcome.errors);
        if (outcome.messages) QCOMPARE(dialogs->messages, *outcome.messages);
        if (outcome.written) QVERIFY(QFile::exists(*outcome.written));
        // Exit only hides the window here: the form object must survive its own closing, since
        // this line and cleanup() still use it.
        if (outcome.visible) QCOMPARE(form->isVisible(), *outcome.visible);
    }

    void tooltipsShowOnceWhileThePointerStays() {
        QToolButton* button = Button("SpeedButton2");
        // Sends the tooltip request straight to the button, as Qt does once the pointer has rested
        // for the wake-up delay, so the test doesn't depend on real pointer movement.
        auto ask = [button] {
            const QPoint at = button->rect().center();
            QHelpEvent help(QEvent::ToolTip, at, button->mapToGlobal(at));
            QApplication::sendEvent(button, &help);
        };
        QCOMPARE(button->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 500);
        ask();
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("Открыть"));
        QTRY_VERIFY_WITH_TIMEOUT(!QToolTip::isVisible(), 4000);  // gone after 2.5 s
        ask();  // the pointer rests on the same button again: no tooltip
        // Gives a wrongly shown tooltip time to appear before its absence is checked; an immediate
        // check could pass too early.
        QTest::qWait(100);
        QVERIFY(!QToolTip::isVisible());
        // Leaving is what ends the "already shown" state of the button, so the next request is
        // answered again.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button, &leave);
        ask();  // after leaving and coming back it shows again
        QTRY_VERIFY(QToolTip::isVisible());
        // The tooltip belongs to the application, not to the form, so it is hidden here to keep it
        // out of the next test.
        QToolTip::hideText();
    }

    void saveFromTheToolbarWhileTheMenuItemIsDisabled() {
        QVERIFY(!Action("N3")->isEnabled());
        dialogs->files = {dir.filePath(QStringLiteral("start.dat"))};
        QTest::mouseClick(Button("SpeedButton3"), Qt::LeftButton);
        // The single starting row is blank, so it gives one kBadData and contributes nothing to
        // the file; saving still finishes with kSaved and a file of zero bytes.
        QCOMPARE(dialogs->messages, (QStringList{kBadData, kSaved}));
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("start.dat"))).size(), 0);
        QVERIFY(!Action("N3")->isEnabled());
    }

    // The threshold is the first row's amount: it is selected, the second's
    // smaller amount is not.
    void openLoadsThroughTheChooserAndProcesses() {
        // The file holds no amounts, so those checked below must have been computed after loading.
        const QString path = WriteStatement(
            QStringLiteral("a.dat"), {Line{{kNumber, "7"}, {kName, "Иванов"}, {kGrade, "10"}, {kCoefficient, "2,0"}},
                                      Line{{kNumber, "8"}, {kName, "Петров"}, {kGrade, "1"}, {kCoefficient, "1,0"}}});
        const QString amount = AmountOf("10", "2,0", Child<QLineEdit>("Edit1")->text());
        // Using the first row's exact amount as the threshold pins down the edge: an amount equal
        // to the threshold is selected.
        Child<QLineEdit>("Edit2")->setText(amount);
        dialogs->files = {path};
        Action("N2")->trigger();
        QCOMPARE(Label("Label4"), QStringLiteral("2"));
        QCOMPARE(Cell(kAccrued, 1), amount);
        QCOMPARE(Cell(kAccrued, 2), AmountOf("1", "1,0", Child<QLineEdit>("Edit1")->text()));
        QCOMPARE(Label("Label7"), QStringLiteral("1"));
        QVERIFY(Action("N3")->isEnabled());
        // Holds while the path is short enough for the panel; a longer one is shown shortened, as
        // the test of long paths checks.
        QCOMPARE(Panel(1), path);
        QCOMPARE(Child<window::StringGrid>("StringGrid2")->model()->rowCount(), 1);
        // The selection table's header carries the number stored in the source row, "7", not its
        // position in the selection, which would be "1".
        QCOMPARE(Child<window::StringGrid>("StringGrid2")->model()->headerData(0, Qt::Vertical).toString(),
                 QStringLiteral("7"));
        QVERIFY(dialogs->errors.isEmpty());
        // A cancelled choice changes nothing.
        Action("N2")->trigger();
        // The fake's only file name was used up by the first opening, so the second one counts as
        // cancelled.
        QCOMPARE(Label("Label4"), QStringLiteral("2"));
    }

    void errorsGoToTheErrorBoxAndTheWindowGoesOn() {
        dialogs->files = {dir.filePath(QStringLiteral("missing.dat"))};
        Button("SpeedButton2")->click();
        QCOMPARE(dialogs->errors, QStringList{QStringLiteral("File not found.")});
        QCOMPARE(window::ApplicationTitle(), QStringLiteral("window_tests"));
        // A command after the error still works: the row count goes from 1 to 2.
        Button("SpeedButton5")->click();
        QCOMPARE(Label("Label4"), QStringLiteral("2"));
    }

    void processingFailureShowsTheMessage() {
        // The starting row is blank, so processing can't compute an amount. The run ends with the
        // message and leaves the count and the disabled menu item as they were.
        Button("SpeedButton4")->click();
        QCOMPARE(dialogs->messages, QStringList{kBadData});
        QCOMPARE(Label("Label7"), QStringLiteral("..."));
        QVERIFY(!Action("N3")->isEnabled());
    }

    void typingReachesTheCellAtOnce() {
        auto* grid = Grid1();
        SetCurrent(1, kName);
        Type(grid, QStringLiteral("Щук"));
        QVERIFY(grid->EditorOpen());
        // Each key press is written through to the core, not just the closing of the editor;
        // commands that run while an editor is open rely on this.
        QCOMPARE(Cell(kName, 1), QStringLiteral("Щук"));  // while the editor is still open
        // A toolbar command sees the text typed so far: add a row, the editor stays.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(!grid->EditorOpen());
        // Typing replaces the whole text; F2 puts the caret after it.
        QTest::keyClicks(grid, QStringLiteral("X"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(Cell(kName, 1), QStringLiteral("X"));
        QTest::keyClick(grid, Qt::Key_F2);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("yz"));
        QCOMPARE(Cell(kName, 1), QStringLiteral("Xyz"));
        // Esc does nothing: the editor stays and the text stays.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(grid->EditorOpen());
        QCOMPARE(Cell(kName, 1), QStringLiteral("Xyz"));
        // Enter opens with the text selected, so typing replaces it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClick(grid, Qt::Key_Return);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("1"));
        QCOMPARE(Cell(kName, 1), QStringLiteral("1"));
        // Down at the last data row does nothing; Backspace opens it emptied.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        // There is a single data row, so Down has nowhere to go, and the editor must stay open. On
        // any other row it closes the editor and moves, as upAndDownCloseTheEditorAndMove()
        // checks.
        QVERIFY(grid->EditorOpen());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClick(grid, Qt::Key_Backspace);
        // Emptying takes effect in the core at once, without a further key, just as typing does.
        QCOMPARE(Cell(kName, 1), QString());
    }

    void upAndDownCloseTheEditorAndMove() {
        // Rows added through the core alone don't reach the view. Together with the one from the
        // button they make 1 + 2 + 1 = 4, so rows 2 and 3 both have a neighbour below.
        form->Core().AddRow();
        form->Core().AddRow();
        Button("SpeedButton5")->click();  // refreshes the grid: four rows
        auto* grid = Grid1();
        SetCurrent(2, kGrade);
        QTest::keyClicks(grid, QStringLiteral("5"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QVERIFY(!grid->EditorOpen());
        QCOMPARE(grid->CurrentRow(), 3);
        QCOMPARE(Cell(kGrade, 2), QStringLiteral("5"));
        // The editor is closed but row 3 is current in the same column, so typing opens a new
        // editor there. Up then keeps the "6" and returns to row 2.
        QTest::keyClicks(grid, QStringLiteral("6"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QCOMPARE(grid->CurrentRow(), 2);
        QCOMPARE(Cell(kGrade, 3), QStringLiteral("6"));
    }

    void aToolbarCommandSeesTheTextTypedSoFar() {
        form->Core().StatementRows().SetRow(
            1, Line{{kNumber, "1"}, {kName, "A"}, {kGrade, ""}, {kCoefficient, "1,0"}, {kAccrued, ""}});
        Child<QLineEdit>("Edit1")->setText(QStringLiteral("10"));
        Child<QLineEdit>("Edit2")->setText(QStringLiteral("0"));
        SetCurrent(1, kGrade);
        // The grade is the only thing missing from the row. If the "4" were still held by the
        // editor alone, processing would meet a blank grade and report kBadData instead of an
        // amount.
        QTest::keyClicks(Grid1(), QStringLiteral("4"));
        QVERIFY(Grid1()->EditorOpen());
        Button("SpeedButton4")->click();
        QVERIFY(dialogs->messages.isEmpty());
        QCOMPARE(Cell(kAccrued, 1), AmountOf("4", "1,0", QStringLiteral("10")));
    }

    void contextMenuDeletesTheCurrentRowNotTheOneUnderThePointer() {
        form->Core().AddRow();
        form->Core().AddRow();
        Button("SpeedButton5")->click();
        // Names the rows A, B, C, D by position: r = 3 gives 'A' + 2 = "C". The checks read the
        // core, so the view needs no refresh afterwards.
        for (int r = 1; r <= 4; ++r) form->Core().StatementRows().SetCell(kName, r, std::string(1, char('A' + r - 1)));
        auto* grid = Grid1();
        SetCurrent(1, kName);
        // Open an editor, then right-click row 3: the editor closes, the current cell stays.
        QTest::keyClicks(grid, QStringLiteral("Z"));
        // Model indexes start at 0, so (2, 2) lies in the third data row.
        const QRect row3 = grid->visualRect(grid->model()->index(2, 2));
        QTest::mousePress(grid->viewport(), Qt::RightButton, {}, row3.center());
        QVERIFY(!grid->EditorOpen());
        QCOMPARE(grid->CurrentRow(), 1);
        QCOMPARE(Cell(kName, 1), QStringLiteral("Z"));
        // Triggered directly, without showing the menu. The current row 1, now named "Z", goes and
        // B, C, D move up; had the clicked row been deleted, row 1 would still read "Z".
        Action("N19")->trigger();
        QCOMPARE(Label("Label4"), QStringLiteral("3"));
        QCOMPARE(Cell(kName, 1), QStringLiteral("B"));
        QCOMPARE(Cell(kName, 3), QStringLiteral("D"));
    }

    void contextMenuOpensOnRightClicksAndKeys() {
        auto* menu = Child<QMenu>("PopupMenu1");
        auto* grid = Grid1();
        // By the mouse: at the pointer.
        const QPoint pointer = grid->viewport()->mapToGlobal(QPoint(5, 5));
        QContextMenuEvent byMouse(QContextMenuEvent::Mouse, QPoint(5, 5), pointer);
        QApplication::sendEvent(grid->viewport(), &byMouse);
        // Each menu is closed after its check, so the next wait can only succeed if the menu has
        // opened again.
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(menu->pos(), pointer);
        menu->close();
        // The context-menu key and Shift+F10 open it at the table's corner.
        for (const auto& [key, modifiers] : {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()},
                                             std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
            QTest::keyClick(grid, key, modifiers);
            QTRY_VERIFY(menu->isVisible());
            // A key has no pointer position, so the place comes from the grid's own top-left
            // corner, not from its viewport's.
            QCOMPARE(menu->pos(), grid->mapToGlobal(QPoint(0, 0)));
            menu->close();
        }
        // The fixed cells take right clicks too.
        QTest::mousePress(grid->verticalHeader()->viewport(), Qt::RightButton, {}, QPoint(5, 5));
        QVERIFY(grid->hasFocus());
    }

    void tabOrder() {
        // Starting from the main grid, the first Tab wraps round to Edit1 and the fourth comes
        // back to the grid, which covers the full cycle.
        QWidget* expected[] = {Child<QLineEdit>("Edit1"), Child<QLineEdit>("Edit2"),
                               Child<window::StringGrid>("StringGrid2"), Grid1()};
        QVERIFY(Grid1()->hasFocus());
        for (QWidget* next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        // Tab from an open editor leaves the table.
        QTest::keyClicks(Grid1(), QStringLiteral("q"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Tab in the editor must not step to the next cell, as Qt's item views do by default. It
        // goes where Tab from the grid goes, and the typed "q" is kept.
        QCOMPARE(QApplication::focusWidget(), expected[0]);
        QCOMPARE(Cell(kName, 1), QStringLiteral("q"));
    }

    void rangesAreMadeWithTheMouseInViewModeOnlyAndDeleteTakesTheCurrentRow() {
        for (int i = 0; i < 4; ++i) Button("SpeedButton5")->click();  // five rows
        for (int r = 1; r <= 5; ++r) form->Core().StatementRows().SetCell(kName, r, std::string(1, char('A' + r - 1)));
        auto* grid = Grid1();
        auto* view = grid->viewport();
        // The row counts from 1 as in the core, the column from 0 as in the model: center(2, 0) is
        // the name cell of the second data row.
        auto center = [&](int row, int column) {
            return grid->visualRect(grid->model()->index(row - 1, column)).center();
        };
        // Edit mode: a drag selects nothing, a Shift-click only moves the current cell.
        QTest::mousePress(view, Qt::LeftButton, {}, center(2, 0));
        QTest::mouseMove(view, center(4, 2));
        QTest::mouseRelease(view, Qt::LeftButton, {}, center(4, 2));
        QCOMPARE(grid->selectionModel()->selectedIndexes().size(), 1);
        QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, center(3, 1));
        QCOMPARE(grid->CurrentRow(), 3);
        QCOMPARE(grid->selectionModel()->selectedIndexes().size(), 1);
        // View mode: a Shift-click makes a range; the current cell stays.
        Action("N9")->trigger();
        QTest::mouseClick(view, Qt::LeftButton, {}, center(2, 0));
        QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, center(4, 1));
        // Rows 2 to 4 by columns 0 to 1: 3 x 2 = 6 cells.
        QCOMPARE(grid->selectionModel()->selectedIndexes().size(), 6);
        QCOMPARE(grid->CurrentRow(), 2);
        // A drag from row 1 to row 3: a range again, the current cell where it began.
        QTest::mousePress(view, Qt::LeftButton, {}, center(1, 0));
        // Built by hand so that the event states the left button as held, which is what makes a
        // move a drag.
        QMouseEvent move(QEvent::MouseMove, center(3, 0), view->mapToGlobal(center(3, 0)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        QTest::mouseRelease(view, Qt::LeftButton, {}, center(3, 0));
        // Rows 1 to 3 in one column: the former range of six cells is replaced, not extended.
        QCOMPARE(grid->selectionModel()->selectedIndexes().size(), 3);
        QCOMPARE(grid->CurrentRow(), 1);
        // Delete removes the current row alone, not the range.
        Button("SpeedButton6")->click();
        // Five rows less one gives 4; removing the range would have left 2. Row 1 is then "B" and
        // row 2 "C", so only "A" is gone.
        QCOMPARE(Label("Label4"), QStringLiteral("4"));
        QCOMPARE(Cell(kName, 1), QStringLiteral("B"));
        QCOMPARE(Cell(kName, 2), QStringLiteral("C"));
    }

    void selectionTableIsNeverEditable() {
        auto* grid2 = Child<window::StringGrid>("StringGrid2");
        grid2->setFocus();
        grid2->setCurrentIndex(grid2->model()->index(0, 0));
        // The window is in edit mode here, so it is the table itself that refuses the typing. The
        // model's flags are checked as well, so neither the view nor the model offers editing.
        QTest::keyClicks(grid2, QStringLiteral("abc"));
        QVERIFY(!grid2->EditorOpen());
        QVERIFY(!(grid2->model()->flags(grid2->model()->index(0, 0)) & Qt::ItemIsEditable));
    }

    // --- modes and panels ---

    void modes_data() {
        QTest::addColumn<QStringList>("places");
        QTest::addColumn<bool>("editing");
        // Each row lists the controls used in order and the mode that must result. The mixed rows
        // switch from one place and back from another, so every place has to keep the others'
        // marks up to date; "view twice" checks that choosing the active mode doesn't toggle it
        // off.
        const struct {
            const char* name;
            QStringList places;
            bool editing;
        } table[] = {
            {"view from the main menu", {"N9"}, false},
            {"view from the context menu", {"N22"}, false},
            {"view from the toolbar", {"SpeedButton7"}, false},
            {"view twice", {"N9", "N9"}, false},
            {"edit while editing", {"N10"}, true},
            {"edit after view, context menu", {"N9", "N23"}, true},
            {"edit after view, toolbar", {"SpeedButton7", "SpeedButton8"}, true},
            {"view from the menu, then the toolbar's view", {"N9", "SpeedButton7"}, false},
            {"edit from the menu after the toolbar's view", {"SpeedButton7", "N10"}, true},
        };
        for (const auto& row : table) QTest::newRow(row.name) << row.places << row.editing;
    }

    void modes() {
        QFETCH(QStringList, places);
        QFETCH(bool, editing);
        for (const QString& place : places) Fire(place);
        // The mode, the four marks, the pair and panel 0 agree.
        QCOMPARE(Grid1()->Editing(), editing);
        QCOMPARE(Action("N9")->isChecked(), !editing);
        QCOMPARE(Action("N22")->isChecked(), !editing);
        QCOMPARE(Action("N10")->isChecked(), editing);
        QCOMPARE(Action("N23")->isChecked(), editing);
        QCOMPARE(Button("SpeedButton7")->isChecked(), !editing);
        QCOMPARE(Button("SpeedButton8")->isChecked(), editing);
        QCOMPARE(Panel(0), editing ? QStringLiteral(" Редактирование") : QStringLiteral(" Просмотр"));
        QVERIFY(Action("N12")->isChecked() && Action("N13")->isChecked());  // untouched by the radio rule
        // Checks the effect as well as the marks: "7" reaches the cell only in edit mode, and in
        // view mode the cell stays empty.
        SetCurrent(1, kGrade);
        QTest::keyClicks(Grid1(), QStringLiteral("7"));
        QCOMPARE(Cell(kGrade, 1), editing ? QStringLiteral("7") : QString());
    }

    void aDoubleClickOnAButtonCountsAsTwoClicks() {
        DoubleClick(Button("SpeedButton5"));
        // One row at the start plus two clicks makes 3; a button that ignored the double click
        // would give 2.
        QCOMPARE(Label("Label4"), QStringLiteral("3"));
        // For a checkable button a second click could switch it off again. The pair must act like
        // radio buttons and stay in view mode.
        DoubleClick(Button("SpeedButton7"));
        QVERIFY(!Grid1()->Editing());
        QVERIFY(Button("SpeedButton7")->isChecked());
        QVERIFY(Action("N9")->isChecked());
        QCOMPARE(Panel(0), QStringLiteral(" Просмотр"));
    }

    // Keys the editor leaves unused come up to the grid, which drops them:
    // they once went back and forth between the two until the stack ran out.
    void keysTheEditorLeavesUnusedAreDropped() {
        SetCurrent(1, kName);
        QTest::keyClicks(Grid1(), QStringLiteral("a"));
        // Typing "a" has moved the focus into the editor, so this is the editor itself. The next
        // line makes sure of that; otherwise the keys below would test only the grid.
        QWidget* editor = QApplication::focusWidget();
        QVERIFY(Grid1()->EditorOpen() && editor != Grid1());
        for (const auto& [key, modifiers] : {std::pair{Qt::Key_Shift, Qt::KeyboardModifiers(Qt::ShiftModifier)},
                                             std::pair{Qt::Key_Insert, Qt::KeyboardModifiers()},
                                             std::pair{Qt::Key_Home, Qt::KeyboardModifiers(Qt::ControlModifier)},
                                             std::pair{Qt::Key_F5, Qt::KeyboardModifiers()}}) {
            QTest::keyClick(editor, key, modifiers);
            QVERIFY(Grid1()->EditorOpen());
        }
        QTest::keyClicks(editor, QStringLiteral("B"));
        // The order also shows that Ctrl+Home didn't move the caret: otherwise the text would be
        // "Ba".
        QCOMPARE(Cell(kName, 1), QStringLiteral("aB"));
    }

    void anOpenEditorOutlivesTheSwitchToViewMode() {
        SetCurrent(1, kName);
        QTest::keyClicks(Grid1(), QStringLiteral("a"));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("b"));  // the editor has the focus now
        // The mode decides whether a new editor may open; it doesn't close the one already open.
        // So "c" still reaches the cell, while after Return the "d" opens nothing and the text
        // stays "abc".
        Button("SpeedButton7")->click();
        QVERIFY(Grid1()->EditorOpen());
        QCOMPARE(Panel(0), QStringLiteral(" Просмотр"));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("c"));
        QCOMPARE(Cell(kName, 1), QStringLiteral("abc"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(!Grid1()->EditorOpen());
        QTest::keyClicks(Grid1(), QStringLiteral("d"));
        QCOMPARE(Cell(kName, 1), QStringLiteral("abc"));
        // The same from the main menu.
        Action("N10")->trigger();
        // The grid has the focus again, so "x" opens a new editor and replaces "abc", and the "y"
        // typed after the switch is appended.
        QTest::keyClicks(Grid1(), QStringLiteral("x"));
        Action("N9")->trigger();
        QVERIFY(Grid1()->EditorOpen());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("y"));
        QCOMPARE(Cell(kName, 1), QStringLiteral("xy"));
    }

    void visibilityTogglesMoveNothingAndKeepTexts() {
        auto* panel = Child<QFrame>("Panel1");
        auto* bar = Child<QStatusBar>("StatusBar1");
        const QPoint label1 = Child<QLabel>("Label1")->pos();
        const QRect grid = Grid1()->geometry();
        for (const char* place : {"N12", "N13"}) Action(place)->trigger();
        // isHidden() reads the widget's own hidden state, which doesn't depend on whether its
        // parent is on show.
        QVERIFY(panel->isHidden());
        QVERIFY(bar->isHidden());
        QVERIFY(!Action("N12")->isChecked());
        QVERIFY(!Action("N13")->isChecked());
        QCOMPARE(Child<QLabel>("Label1")->pos(), label1);
        QCOMPARE(Grid1()->geometry(), grid);
        Action("N9")->trigger();  // panel 0 changes while hidden
        for (const char* place : {"N12", "N13"}) Action(place)->trigger();
        QVERIFY(!panel->isHidden());
        QVERIFY(!bar->isHidden());
        QVERIFY(Action("N12")->isChecked() && Action("N13")->isChecked());
        QCOMPARE(panel->geometry(), QRect(0, 0, 521, 23));
        QCOMPARE(Panel(0), QStringLiteral(" Просмотр"));
        QCOMPARE(Panel(1), QStringLiteral("File Name"));
        // QRect's bottom is top + height - 1, so a bar that ends at the window's lower edge has
        // its bottom at height() - 1.
        QCOMPARE(bar->geometry().bottom(), form->height() - 1);
    }

    void aboutBoxIsModalTheSameObjectAndClosesOnlyByOk() {
        auto* ok = about->findChild<QPushButton*>(QStringLiteral("Button1"));
        QVERIFY(ok != nullptr);
        QCOMPARE(about->windowTitle(), QStringLiteral("О программе."));
        QCOMPARE(about->size(), QSize(419, 280));
        bool checked = false;
        // Triggering N14 blocks until the box closes, so the checks must be scheduled beforehand
        // and run inside the box's own event loop. The lambda captures locals by reference, which
        // holds because the function waits in trigger() meanwhile.
        QTimer::singleShot(50, this, [&] {
            QCOMPARE(QApplication::activeModalWidget(), about);
            QVERIFY(about->isVisible());
            QTest::keyClick(about, Qt::Key_Escape);
            QVERIFY(about->isVisible());  // Esc does nothing
            QCOMPARE(QApplication::focusWidget(), ok);
            about->move(about->pos() + QPoint(10, 0));
            // Set only after the checks above it have passed, so the test can tell that they ran.
            // The Space that follows presses the focused button and ends the modal loop.
            checked = true;
            QTest::keyClick(ok, Qt::Key_Space);
        });
        Action("N14")->trigger();
        QVERIFY(checked);
        QVERIFY(!about->isVisible());
        // Read after closing, so it includes the shift of 10 pixels; the second showing must reuse
        // this place and not centre the box again.
        const QPoint place = about->pos();
        QTimer::singleShot(50, this, [&] {
            QCOMPARE(about->pos(), place);  // where it was left
            ok->click();
        });
        Action("N14")->trigger();
        QVERIFY(!about->isVisible());
        QCOMPARE(form->findChildren<TForm2*>().size(), 1);
        QCOMPARE(Label("Label4"), QStringLiteral("1"));  // nothing changed in the main window
    }

    // The same separator as statement-tool's in every locale: the C
    // library's, also where it lacks the locale named.
    void decimalSeparatorFollowsTheLocale() {
        const QTemporaryDir locales;
        QVERIFY(statement::support::MakeUtf8Locale(locales.path().toStdString(), "ru_RU"));
        // qgetenv() returns an empty array for an unset variable as well as for an empty one, so
        // whether it was set is remembered separately for the restoring below.
        const bool wasSet = qEnvironmentVariableIsSet("LC_ALL");
        const QByteArray before = qgetenv("LC_ALL");
        // Changes the environment and then tells the form, as Qt does on a system change. The
        // form's handling of LocaleChange is what updates the core's separator, so the check
        // covers that path and not just the lookup.
        const auto separatorUnder = [this](const char* locale) {
            qputenv("LC_ALL", locale);
            QEvent change(QEvent::LocaleChange);
            QApplication::sendEvent(form, &change);
            return statement::DecimalSeparator();
        };
        QCOMPARE(separatorUnder("xx_XX.UTF-8"), '.');  // no locale has this name
        // LOCPATH points the C library at the directory with the freshly made locale, so the test
        // doesn't depend on ru_RU being installed. Going on to C.UTF-8 shows that the separator
        // also changes back from a comma to a point.
        qputenv("LOCPATH", locales.path().toLocal8Bit());
        QCOMPARE(separatorUnder("ru_RU.UTF-8"), ',');
        QCOMPARE(separatorUnder("C.UTF-8"), '.');
        qunsetenv("LOCPATH");
        if (wasSet)
            qputenv("LC_ALL", before);
        else
            qunsetenv("LC_ALL");
    }

    // The real file dialogs: titles, filter, default extension, and each
    // starting with the name last chosen in it.
    void fileDialogs() {
        // Real dialogs in place of the fake, parented to the form.
        window::QtDialogs real(form);
        struct Seen {
            QString title, suffix, name;
            QStringList filters;
        };
        // Reads the open dialog, chooses `typed` in it and accepts.
        auto answer = [this](Seen& seen, const QString& typed) {
            QTimer::singleShot(50, this, [&seen, typed] {
                QFileDialog* dialog = nullptr;
                // Only a visible file dialog counts, so one that has been closed but still exists
                // isn't taken for the current one.
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* d = qobject_cast<QFileDialog*>(w); d != nullptr && d->isVisible()) dialog = d;
                if (dialog == nullptr) return;
                // Read before anything is typed, so the name recorded is the one the dialog
                // started with.
                seen = {dialog->windowTitle(), dialog->defaultSuffix(), dialog->selectedFiles().value(0),
                        dialog->nameFilters()};
                // Typed into the name box, as a user would.
                if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                    name->setText(typed);
                    QTest::keyClick(name, Qt::Key_Return);
                }
                if (dialog->isVisible()) dialog->reject();  // never leave the test waiting
            });
        };
        const QString chosen = dir.filePath(QStringLiteral("chosen"));
        Seen first, second, save;
        answer(first, chosen);
        // The name is typed without an extension and comes back as "chosen.dat". No such file
        // exists, so the open dialog must accept a missing name and leave the "File not found."
        // error to the loading.
        QCOMPARE(real.ChooseOpenFile().value_or(QString()), chosen + QStringLiteral(".dat"));
        QCOMPARE(first.title, QStringLiteral("Открыть файл ведомости."));
        QCOMPARE(first.filters, QStringList{QStringLiteral("Ведомости (*.dat)")});
        QCOMPARE(first.suffix, QStringLiteral("dat"));
        answer(second, chosen);
        QVERIFY(real.ChooseOpenFile().has_value());
        QCOMPARE(second.name, chosen + QStringLiteral(".dat"));  // the name chosen last time
        answer(save, dir.filePath(QStringLiteral("out.dat")));
        QCOMPARE(real.ChooseSaveFile().value_or(QString()), dir.filePath(QStringLiteral("out.dat")));
        QCOMPARE(save.title, QStringLiteral("Сохранить таблицу-ведомость в файл"));
        QVERIFY(save.name != second.name);  // each dialog remembers its own
    }

    void labelsOfTheAboutBox() {
        auto* label1 = about->findChild<QLabel*>(QStringLiteral("Label1"));
        QVERIFY(label1->text().startsWith(QStringLiteral("Деманстрационный пример к Тарвик \"")));
        QVERIFY(label1->wordWrap());
        // Reads the colour through the label's foreground role, the one its text is painted with,
        // so a colour set on another role would not pass.
        QCOMPARE(label1->palette().color(label1->foregroundRole()), QColor(Qt::blue));
        QVERIFY(label1->font().bold());
    }

    // While the message is up the selection table already shows what the
    // failed run leaves: reset, with the rows chosen before the failing one.
    void theTablesBehindTheMessageAreAsTheFailedRunLeavesThem() {
        statement::StatementTable& rows = form->Core().StatementRows();
        // Twenty data rows and the heading row.
        rows.SetRowCount(21);
        std::vector<std::string> numbers;
        for (int r = 1; r <= 20; ++r) numbers.push_back(std::to_string(r));
        for (int r = 1; r <= 20; ++r)
            rows.SetRow(
                r,
                Line{{kNumber, numbers[r - 1]}, {kName, "A"}, {kGrade, "20"}, {kCoefficient, "1,0"}, {kAccrued, ""}});
        // The threshold is the rows' amount: all twenty are selected.
        Child<QLineEdit>("Edit2")->setText(AmountOf("20", "1,0", Child<QLineEdit>("Edit1")->text()));
        Button("SpeedButton4")->click();
        QAbstractItemModel* selection = Child<window::StringGrid>("StringGrid2")->model();
        QCOMPARE(selection->rowCount(), 20);
        // A grade that is not a number makes the second run stop at row 3, after rows 1 and 2 have
        // been chosen again.
        rows.SetCell(kGrade, 3, "x");
        int messagesWhenReset = -1;
        // Removing rows is the sign that the selection was reset. The number of messages at that
        // moment shows the order: 0 means the reset came before the message, and -1 would mean
        // that no row was removed.
        const auto watch = connect(selection, &QAbstractItemModel::rowsRemoved, this,
                                   [&] { messagesWhenReset = static_cast<int>(dialogs->messages.size()); });
        Button("SpeedButton4")->click();
        // The lambda refers to a local variable, so the connection must not outlive this function.
        disconnect(watch);
        QCOMPARE(messagesWhenReset, 0);
        QCOMPARE(dialogs->messages, QStringList{kBadData});
        // Of the former twenty only rows 1 and 2 remain, the ones ahead of the failing row 3, and
        // the second header reads "2".
        QCOMPARE(selection->rowCount(), 2);
        QCOMPARE(selection->headerData(1, Qt::Vertical).toString(), QStringLiteral("2"));
        QCOMPARE(Label("Label7"), QStringLiteral("20"));  // a failed run does not set it
    }

    // The real boxes: the application title as caption, a stop icon on the
    // error box only, and room beside the caption for a title bar's icon and
    // three buttons (about 100 pixels at 96 DPI: a box 145 pixels wide showed
    // "s... nt" for "statement").
    void messageAndErrorBoxes_data() {
        QTest::addColumn<bool>("error");
        QTest::addColumn<int>("icon");
        QTest::newRow("message dialog") << false << int(QMessageBox::NoIcon);
        QTest::newRow("error box") << true << int(QMessageBox::Critical);
    }
    void messageAndErrorBoxes() {
        QFETCH(bool, error);
        QFETCH(int, icon);
        window::QtDialogs real(form);
        QString title;
        int width = 0;
        // Stays at -1 if no box was found; 0 would not do, since it is the value of NoIcon.
        int shownIcon = -1;
        QTimer::singleShot(50, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                title = box->windowTitle();
                width = box->width();
                shownIcon = box->icon();
                box->accept();
            }
        });
        const QString text = QStringLiteral("File not found.");
        // Blocks until the timer's lambda accepts the box, so the three variables are filled in
        // once this returns.
        error ? real.ShowError(text) : real.ShowMessage(text);
        QCOMPARE(title, window::ApplicationTitle());
        QCOMPARE(shownIcon, icon);
        // The caption is measured in the bold title font, so the required width grows with the
        // application's title instead of being a fixed number.
        QFont titleFont = QFontDatabase::systemFont(QFontDatabase::TitleFont);
        titleFont.setBold(true);
        QVERIFY2(width >= QFontMetrics(titleFont).horizontalAdvance(title) + 100, qPrintable(QString::number(width)));
    }

    // Where a window first shows: centred, unless its top-left corner, title
    // bar included, would then be off the screen's available area.
    void centredFramePosition_data() {
        QTest::addColumn<QRect>("desktop");
        QTest::addColumn<QList<QRect>>("available");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QPoint>("corner");
        const QRect hd(0, 0, 1920, 1080);
        // The corner is the desktop's centre less half the frame in whole numbers. QRect::center()
        // of 1024 x 768 is (511, 383), so x = 511 - 261 = 250 and y = 383 - 347 = 36.
        QTest::newRow("fits") << QRect(0, 0, 1024, 768) << QList<QRect>{{0, 0, 1024, 768}} << QSize(523, 695)
                              << QPoint(250, 36);
        // Centring gives y = 269 - 342 = -73, which would put the title bar above the screen, so y
        // becomes 0; x = 479 - 261 = 218 is kept.
        QTest::newRow("taller than the screen (scale 2)")
            << QRect(0, 0, 960, 540) << QList<QRect>{{0, 0, 960, 540}} << QSize(522, 684) << QPoint(218, 0);
        // Only x is corrected: 511 - 600 = -89 becomes 0, while y = 383 - 350 = 33 stays.
        QTest::newRow("wider than the screen")
            << QRect(0, 0, 1024, 768) << QList<QRect>{{0, 0, 1024, 768}} << QSize(1200, 700) << QPoint(0, 33);
        // y = 539 - 530 = 9 would be on the desktop but under the panel, so it moves to 30, where
        // the available area begins. It is the available area that counts, not the whole desktop.
        QTest::newRow("title bar under a top panel")
            << hd << QList<QRect>{{0, 30, 1920, 1050}} << QSize(800, 1060) << QPoint(559, 30);
        // The centre is (1919, 539), so x = 1919 - 400 = 1519 and y = 539 - 300 = 239. The frame
        // straddles both screens and is left there, because its corner lies on the first.
        QTest::newRow("two screens: across both") << QRect(0, 0, 3840, 1080) << QList<QRect>{hd, hd.translated(1920, 0)}
                                                  << QSize(800, 600) << QPoint(1519, 239);
        QTest::newRow("two screens: taller than both")
            << QRect(0, 0, 3840, 1080) << QList<QRect>{hd, hd.translated(1920, 0)} << QSize(800, 1200)
            << QPoint(1519, 0);
    }
    void centredFramePosition() {
        QFETCH(QRect, desktop);
        QFETCH(QList<QRect>, available);
        QFETCH(QSize, frame);
        QFETCH(QPoint, corner);
        // The screen at the desktop's centre is the one a corner is kept on.
        QRect home;
        // An area holding the centre wins; until one is found, the first that meets the desktop
        // stands in. With two screens side by side the centre's x is 1919, the last column of the
        // left one, so the left screen is chosen.
        for (const QRect& area : available)
            if (area.contains(desktop.center()) || (home.isNull() && area.intersects(desktop))) home = area;
        QCOMPARE(window::CentredFramePosition(desktop, available, home, frame), corner);
    }

    // The row numbers of the fixed column stand on the line of their row's
    // texts: the same pixel rows are inked in the number's cell and in a
    // cell holding the same text.
    void rowNumbersStandOnTheLineOfTheirRowsTexts() {
        form->Core().StatementRows().SetCell(kName, 1, "1");
        Button("SpeedButton5")->click();  // refreshes the grid
        auto* grid = Grid1();
        SetCurrent(1, kCoefficient);  // neither marked nor highlighted: the cell holding "1"
        const QImage image = grid->grab().toImage();
        // Collects the pixel rows that contain at least one dark pixel, so horizontal position and
        // the shape of the text don't matter, only the lines it stands on.
        const auto inked = [&image](const QRect& rect) {
            QList<int> lines;
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = rect.left(); x <= rect.right(); ++x)
                    if (qGray(image.pixel(x, y)) < 128) {
                        lines << y;
                        break;
                    }
            return lines;
        };
        // Built from the header's place in the grid and the first section's offset in the header.
        // One pixel is taken off the row height to leave out the grid line, which could otherwise
        // count as ink.
        const QRect number(grid->verticalHeader()->geometry().topLeft() +
                               QPoint(0, grid->verticalHeader()->sectionViewportPosition(0)),
                           QSize(grid->verticalHeader()->width(), grid->rowHeight(0) - 1));
        // visualRect() is relative to the viewport, while the image shows the whole grid, so the
        // viewport's offset is added to bring both rectangles into the same coordinates.
        const QRect cell = grid->visualRect(grid->model()->index(0, 0)).translated(grid->viewport()->pos());
        const QList<int> numberLines = inked(number);
        // Two empty lists would compare equal, so some ink must be found first.
        QVERIFY(!numberLines.isEmpty());
        QCOMPARE(numberLines, inked(cell));
    }

    // The boxes keep one line of what is put in at the caret: a block's
    // first cell.
    void boxesTakeTheFirstCellOfABlock_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("inserted");
        QTest::addColumn<QString>("after");
        QTest::newRow("a plain text") << "ab" << 1 << "xyz"
                                      << "axyzb";
        // The first cell ends at the tab, so only "1" is put in at the caret behind "72000".
        QTest::newRow("a block at the end") << "72000" << 5 << "1\t2\n3"
                                            << "720001";
        QTest::newRow("a block in the middle") << "ab" << 1 << "X\nY\tZ"
                                               << "aXb";
        // The first cell is empty when the text begins with a line end, so nothing is inserted and
        // the box is unchanged.
        QTest::newRow("a line end alone") << "ab" << 2 << "\r\n"
                                          << "ab";
        QTest::newRow("a cell and its line end") << "" << 0 << "100\r\n"
                                                 << "100";
    }
    void boxesTakeTheFirstCellOfABlock() {
        QFETCH(QString, before);
        QFETCH(int, caret);
        QFETCH(QString, inserted);
        QFETCH(QString, after);
        // Both boxes must cut the text in the same way.
        for (const char* name : {"Edit1", "Edit2"}) {
            auto* box = Child<QLineEdit>(name);
            box->setText(before);
            box->setCursorPosition(caret);
            box->insert(inserted);
            QCOMPARE(box->text(), after);
        }
    }

    // Whether the window then keeps its size shows on a real screen only
    // (tests/gui/clipboard_test.py): the offscreen platform never grows it.
    void aLongPathIsElidedInTheMiddleWholeInTheTooltip() {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        const QString folder = dir.filePath(QString(60, QLatin1Char('a')));
        QVERIFY(QDir().mkpath(folder));
        // Pads the name so that the whole path has exactly 150 characters wherever the temporary
        // directory lies: folder, one slash, 150 - folder - 5 letters and the 4 of ".dat". A
        // folder of 91 characters gets 54 letters, and 91 + 1 + 54 + 4 = 150.
        const QString name = QString(150 - folder.size() - 5, QLatin1Char('c')) + QStringLiteral(".dat");
        const QString path = WriteStatement(QString(60, QLatin1Char('a')) + QLatin1Char('/') + name,
                                            {Line{{kNumber, "1"}, {kName, "x"}, {kGrade, "1"}, {kCoefficient, "1"}}});
        QCOMPARE(path.size(), 150);
        // Goes straight to the form's own opening, so the fake's list of files isn't needed.
        form->OpenFile(path);
        auto* panel = Child<QLabel>("StatusPanel1");
        QVERIFY2(panel->text().contains(QChar(0x2026)) && panel->text().size() < path.size(),
                 qPrintable(panel->text()));
        // The text before the ellipsis must begin the path and the text after it must end the
        // path, so only the middle may be missing.
        QVERIFY(path.startsWith(panel->text().section(QChar(0x2026), 0, 0)));
        QVERIFY(path.endsWith(panel->text().section(QChar(0x2026), 1)));
        QCOMPARE(panel->toolTip(), path);
        Fire(QStringLiteral("N5"));  // clear
        QCOMPARE(panel->text(), QStringLiteral("File Name"));
        // The tooltip must go together with the text; otherwise the cleared window would still
        // show the old path under the pointer.
        QCOMPARE(panel->toolTip(), QString());
    }
};

// Supplies main() with the application object and runs the private slots in the order they are
// declared. The moc file is included after the class because a class with Q_OBJECT in a .cpp file
// needs its generated code in the same translation unit.
QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
