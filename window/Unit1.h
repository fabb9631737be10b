#pragma once
// TForm1, the main window.
//
// The window is thin: the statement's data and commands live in the core
// (statement::Statement), which the window owns for the whole run. The two
// grids are views over the core's tables through TableModel, with no copy of
// the data. Each handler asks the core to do its command through Run(), which
// turns any error into the error box, and then mirrors what the core changed:
// the grids, the two count labels, the Save item's enabled state and the
// file-name panel. The handlers keep the names of the controls they were first
// bound to (Button1Click ... Button7Click, N9Click ... N14Click). The main
// menu, the context menu and the toolbar are built from one table of the
// commands, kCommands in Unit1.cpp, and the context menu's and the toolbar's
// order from two lists beside it. The clipboard keys are the grids' own
// (StringGrid.h); what copy and paste make of cells is the Qt-free
// sheet/Clipboard.h, which a pasted block reaches through PasteCells.
//
// Naming a new control: its object name is its kind and the next free number
// of that kind (SpeedButton10, N24, Edit3), as the program has always named
// them; it has an accessible name of its own, unique among the controls of
// its place (the toolbar, each menu, the client area): its caption, hint or
// the label before it. The window tests find it by the object name, the
// real-input tests (tests/gui) by the accessible name. It needs a member here
// only when the window's code uses it; the others are found by object name.

#include <QMainWindow>
#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QButtonGroup;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QStatusBar;
class QToolButton;

namespace statement {
class Statement;
}  // namespace statement

namespace window {
class Dialogs;
class ElidedLabel;
class StringGrid;
class TableModel;
}  // namespace window

class TForm2;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // `dialogs` replaces the real message boxes and file dialogs (tests);
    // the window then does not own it.
    explicit TForm1(window::Dialogs* dialogs = nullptr, QWidget* parent = nullptr);
    ~TForm1() override;

    // The about box shown by "О программе", created hidden at start-up.
    void SetAboutBox(TForm2* form2) { Form2 = form2; }

    statement::Statement& Core() { return *core_; }

    // The open command for a file chosen outside the window (the program's
    // argument): load `path`, process with the boxes' texts, enable Save,
    // show the path. An error goes to the error box.
    void OpenFile(const QString& path);

public slots:
    void FormCreate();
    void Button1Click();  // add a row
    void Button2Click();  // delete the current row
    void Button3Click();  // clear
    void Button4Click();  // open
    void Button5Click();  // save
    void Button6Click();  // processing
    void Button7Click();  // exit
    void N9Click();       // view mode
    void N10Click();      // edit mode
    void N12Click();      // show or hide the toolbar
    void N13Click();      // show or hide the status bar
    void N14Click();      // about box

    // The statement table's paste of a block of cells (tab-separated text)
    // from its current cell on.
    void PasteCells(const QString& text);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // A statement file dropped on the window is opened as the open command
    // opens a file.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class Sink;
    class Chooser;
    enum class Mark;
    // One row of the command table, which builds the menus and the toolbar
    // (Unit1.cpp).
    struct Command;
    static const Command kCommands[];
    // The command whose main-menu item, context-menu item or button has this
    // object name.
    static const Command& CommandOf(const char* name);
    // A menu item made by CreateActions, by its object name.
    QAction* Action(const char* name) const;
    QAction* Separator(const char* name);

    void CreateControls();
    void CreateActions();
    void CreateMainMenu();
    void CreatePopupMenu();
    void CreateToolbar();
    void CreateStatusBar();
    void SetMode(bool editing);
    // Runs a core command; an error it throws goes to the error box.
    void Run(const std::function<void()>& command);
    // Mirrors the core's state in the controls.
    void Refresh();

    // Members go in reverse order: the client area with the grids, whose
    // models read the core's tables, before the core, the core before the
    // sink it reports to, the sink before the dialogs it shows.
    std::unique_ptr<window::Dialogs> ownDialogs_;  // the real dialogs, unless a test gave its own
    window::Dialogs& dialogs_;
    std::unique_ptr<Sink> sink_;
    std::unique_ptr<statement::Statement> core_;
    QWidget client_;  // client area below the menu: both grids, the boxes, the labels, the toolbar strip
    window::TableModel* model1_ = nullptr;
    window::TableModel* model2_ = nullptr;
    bool shown_ = false;

    // The controls, by the names the program has always used.
    QFrame* Panel1 = nullptr;              // toolbar strip: SpeedButton1 to SpeedButton9, the command table's buttons
    QFrame* Bevel1 = nullptr;              // lowered bevel inside the strip
    QToolButton* SpeedButton7 = nullptr;   // toolbar: view mode (latching pair)
    QToolButton* SpeedButton8 = nullptr;   // toolbar: edit mode (latching pair)
    QButtonGroup* modeButtons_ = nullptr;  // the latching pair 7 and 8
    QLabel* Label1 = nullptr;              // heading
    QLabel* Label2 = nullptr;              // "base amount" caption
    QLineEdit* Edit1 = nullptr;            // base amount
    window::StringGrid* StringGrid1 = nullptr;    // statement table
    QLabel* Label3 = nullptr;                     // "records" caption
    QLabel* Label4 = nullptr;                     // record count
    QLabel* Label5 = nullptr;                     // "selection at or above" caption
    QLineEdit* Edit2 = nullptr;                   // threshold
    QLabel* Label8 = nullptr;                     // "roubles" after the threshold
    window::StringGrid* StringGrid2 = nullptr;    // selection table, read-only
    QLabel* Label6 = nullptr;                     // "selected" caption
    QLabel* Label7 = nullptr;                     // selection count
    QStatusBar* StatusBar1 = nullptr;             // status bar
    QLabel* StatusPanel0 = nullptr;               // status bar panel 0: the mode
    window::ElidedLabel* StatusPanel1 = nullptr;  // status bar panel 1: the file name, a long path elided

    // The menus' items are the command table's: "Файл" N2, N3, N15, N5, N6
    // (separator), N7; "Вид" N9, N10, N16 (separator), N17, N18, N11
    // (separator), N12, N13; N14 on the menu bar; the context menu N4, N19,
    // N20, N21 (separator), N22, N23.
    QMenu* N1 = nullptr;     // "Файл"
    QAction* N3 = nullptr;   // "Сохранить...", enabled only after processing or a load
    QMenu* N8 = nullptr;     // "Вид"
    QAction* N9 = nullptr;   // "Просмотр", radio
    QAction* N10 = nullptr;  // "Редактирование", radio
    QAction* N12 = nullptr;  // "Панель инструментов", check
    QAction* N13 = nullptr;  // "Строка сотояния", check
    QActionGroup* mainModes_ = nullptr;

    QMenu* PopupMenu1 = nullptr;  // context menu of the statement table
    QAction* N22 = nullptr;       // "Просмотр", radio
    QAction* N23 = nullptr;       // "Редактирование", radio
    QActionGroup* popupModes_ = nullptr;

    TForm2* Form2 = nullptr;  // about box
};
