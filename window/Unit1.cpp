#include "window/Unit1.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QFrame>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <algorithm>
#include <vector>

#include "sheet/Clipboard.h"
#include "statement/Errors.h"
#include "statement/LocaleSeparator.h"
#include "statement/NumberText.h"
#include "statement/Statement.h"
#include "window/Application.h"
#include "window/Dialogs.h"
#include "window/LineBoxes.h"
#include "window/Placement.h"
#include "window/QtText.h"
#include "window/StringGrid.h"
#include "window/TableModel.h"
#include "window/Unit2.h"

namespace {

// Texts of the main window.
const char* const kCaption = "Пример к Тарвик. Меню, панель инструментов и строка состояния.";
const QString kEditStatus = QStringLiteral(" Редактирование");
const QString kViewStatus = QStringLiteral(" Просмотр");

// Tooltips show for 2.5 s and do not return while the pointer stays on the
// button they were shown for.
class ToolTipTimer : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* button = qobject_cast<QToolButton*>(object);
        if (button == nullptr) return false;
        if (event->type() == QEvent::Leave) {
            if (shownFor_ == button) shownFor_ = nullptr;
        } else if (event->type() == QEvent::ToolTip) {
            if (shownFor_ == button && !QToolTip::isVisible()) return true;
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), button->toolTip(), button, {}, 2500);
            shownFor_ = button;
            return true;
        }
        return false;
    }

private:
    QToolButton* shownFor_ = nullptr;
};

// The statement file a drag brings: one local file named *.dat.
std::optional<QString> DroppedStatement(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return std::nullopt;
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.constFirst().isLocalFile()) return std::nullopt;
    QString path = urls.constFirst().toLocalFile();
    if (!path.endsWith(QStringLiteral(".dat"), Qt::CaseInsensitive)) return std::nullopt;
    return path;
}

// A file chosen before the command ran: the program's argument, or a file
// dropped on the window.
class GivenFile : public statement::FileChooser {
public:
    explicit GivenFile(std::string path) : path_(std::move(path)) {}
    std::optional<std::string> ChooseFile() override { return path_; }

private:
    std::string path_;
};

}  // namespace

// The core's messages go to the message dialog. The window shows what the
// command has done so far first: behind the message the user sees the tables
// as the command leaves them, not as they were before it.
class TForm1::Sink : public statement::MessageSink {
public:
    Sink(window::Dialogs& dialogs, TForm1& form) : dialogs_(dialogs), form_(form) {}
    void ShowMessage(std::string_view text) override {
        if (form_.model1_ != nullptr) form_.Refresh();
        dialogs_.ShowMessage(window::FromCp1251(text));
    }

private:
    window::Dialogs& dialogs_;
    TForm1& form_;
};

// The open or save dialog as the core's file chooser.
class TForm1::Chooser : public statement::FileChooser {
public:
    Chooser(window::Dialogs& dialogs, bool save) : dialogs_(dialogs), save_(save) {}
    std::optional<std::string> ChooseFile() override {
        const std::optional<QString> path = save_ ? dialogs_.ChooseSaveFile() : dialogs_.ChooseOpenFile();
        if (!path) return std::nullopt;
        return QFile::encodeName(*path).toStdString();
    }

private:
    window::Dialogs& dialogs_;
    bool save_;
};

TForm1::TForm1(window::Dialogs* dialogs, QWidget* parent)
    : QMainWindow(parent),
      ownDialogs_(dialogs == nullptr ? std::make_unique<window::QtDialogs>(this) : nullptr),
      dialogs_(dialogs == nullptr ? *ownDialogs_ : *dialogs),
      sink_(std::make_unique<Sink>(dialogs_, *this)),
      core_(std::make_unique<statement::Statement>(*sink_)),
      client_(this) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromUtf8(kCaption));
    setAcceptDrops(true);
    statement::SetDecimalSeparator(statement::LocaleDecimalSeparator());
    CreateControls();
    CreateActions();
    CreateMainMenu();
    CreatePopupMenu();
    CreateToolbar();
    CreateStatusBar();
    // The client area is 521 x 654 below the menu bar, status bar included.
    resize(521, menuBar()->sizeHint().height() + 654);
    // Centred on the desktop when first shown.
    window::PlaceCentred(*this);
    FormCreate();
}

// Defined here, where Sink is complete.
TForm1::~TForm1() = default;

void TForm1::CreateControls() {
    client_.setObjectName(QStringLiteral("ClientArea"));
    client_.setAutoFillBackground(true);
    client_.setBackgroundRole(QPalette::Button);
    setCentralWidget(&client_);

    auto label = [this](QLabel*& target, const char* name, std::string_view text, int left, int top) {
        target = new QLabel(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), &client_);
        target->setObjectName(QString::fromLatin1(name));
        target->move(left, top);
        target->adjustSize();  // labels size themselves to their text
    };
    label(Label1, "Label1", "Ведомость начисления заработной платы.", 16, 29);
    QFont heading = font();
    heading.setPointSize(10);
    heading.setBold(true);
    Label1->setFont(heading);
    Label1->adjustSize();
    label(Label2, "Label2", "Размер базовой величины (руб.):", 16, 53);
    label(Label3, "Label3", "Количество записей в базе:", 16, 373);
    label(Label4, "Label4", statement::kNoCountLabel, 168, 373);
    label(Label5, "Label5", "Выборка записей с начислением >= ", 16, 397);
    label(Label8, "Label8", "руб.", 293, 397);
    label(Label6, "Label6", "Количество записей в выборке: ", 16, 589);
    label(Label7, "Label7", statement::kNoCountLabel, 186, 589);

    Edit1 = new QLineEdit(window::FromCp1251(statement::kDefaultBaseText), &client_);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(192, 48, 96, 21);
    Edit2 = new QLineEdit(window::FromCp1251(statement::kDefaultThresholdText), &client_);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setGeometry(207, 394, 72, 21);
    for (QLineEdit* box : {Edit1, Edit2}) box->setValidator(new window::FirstCellOnly(box));

    StringGrid1 = new window::StringGrid(&client_);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->setGeometry(16, 75, 417, 291);
    model1_ = new window::TableModel(
        core_->StatementRows(), [this] { return StringGrid1->Editing(); }, StringGrid1);
    StringGrid1->SetModel(model1_);
    StringGrid1->SetColumnWidths(64, {103, 64, 79, 72});
    StringGrid1->SetRowHeight(24);
    StringGrid1->SetColumnSizing(true);
    StringGrid1->SetEditing(true);
    connect(StringGrid1, &window::StringGrid::PasteBlock, this, &TForm1::PasteCells);

    StringGrid2 = new window::StringGrid(&client_);
    StringGrid2->setObjectName(QStringLiteral("StringGrid2"));
    StringGrid2->setGeometry(15, 425, 417, 161);
    // The selection table is shown, never edited.
    model2_ = new window::TableModel(core_->SelectionRows(), StringGrid2);
    StringGrid2->SetModel(model2_);
    StringGrid2->SetColumnWidths(64, {102, 64, 79, 72});
    StringGrid2->SetRowHeight(24);
    StringGrid2->SetColumnSizing(false);
    StringGrid2->SetEditing(false);

    // A screen reader names each box by the label before it, and each table.
    Label2->setBuddy(Edit1);
    Label5->setBuddy(Edit2);
    // The count labels' names are their counts; what they count is their
    // description.
    Label4->setAccessibleDescription(QStringLiteral("Количество записей в базе"));
    Label7->setAccessibleDescription(QStringLiteral("Количество записей в выборке"));
    StringGrid1->setAccessibleName(QStringLiteral("Ведомость"));
    StringGrid2->setAccessibleName(QStringLiteral("Выборка"));

    // Tab goes round the two tables and the two boxes; the toolbar takes no focus.
    setTabOrder(StringGrid1, Edit1);
    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, StringGrid2);
    setTabOrder(StringGrid2, StringGrid1);
}

// The wiring of the menus and the toolbar, as one table: each command once,
// with its handler and captions and the names of its items and button. The
// context menu and the toolbar take their order from the two lists after it.
// A new command is one more row, a name in each list it belongs to and its
// picture; a member in Unit1.h only where the window's code uses the item.
enum class TForm1::Mark {
    kNone,
    kRadio,  // the mode pair: radio items in each menu, latching buttons on the toolbar
    kCheck,  // a check item that shows whether a panel is visible
};

struct TForm1::Command {
    // An item of one of the menus: its object name, and the member that holds
    // it, if the window's code uses it.
    struct Item {
        const char* name = nullptr;  // none: the command is not in that menu
        QAction* TForm1::*member = nullptr;
    };
    struct Button {
        const char* name = nullptr;  // none: the command has no button
        const char* hint = nullptr;
        const char* picture = nullptr;  // resources/toolbar/PICTURE.xpm
        QToolButton* TForm1::*member = nullptr;
    };
    enum Menu { kFile, kView, kMenuBar };

    void (TForm1::*handler)();
    const char* caption;  // in both menus
    Mark mark;
    bool markedAtStart;          // checked, or for a button down
    Menu menu;                   // the main menu: the submenu, in the order of this table
    const char* separatorAbove;  // the main menu's separator line above the item, if any
    Item item;
    Item popupItem;
    Button button;
};

// In main-menu order. Each command takes four lines: handler, caption, marks
// and the main menu's separator; its main-menu item; its context-menu item;
// its toolbar button.
// clang-format off
const TForm1::Command TForm1::kCommands[] = {
    {&TForm1::Button4Click, "Открыть...", Mark::kNone, false, Command::kFile, nullptr,
        {"N2"},
        {},
        {"SpeedButton2", "Открыть", "open"}},
    {&TForm1::Button5Click, "Сохранить...", Mark::kNone, false, Command::kFile, nullptr,
        {"N3", &TForm1::N3},
        {},
        {"SpeedButton3", "Сохранить", "save"}},
    {&TForm1::Button6Click, "Обработка", Mark::kNone, false, Command::kFile, nullptr,
        {"N15"},
        {"N20"},
        {"SpeedButton4", "Обработка", "process"}},
    {&TForm1::Button3Click, "Очистить", Mark::kNone, false, Command::kFile, nullptr,
        {"N5"},
        {},
        {"SpeedButton1", "Очистить", "clear"}},
    {&TForm1::Button7Click, "Выход", Mark::kNone, false, Command::kFile, "N6",
        {"N7"},
        {},
        {"SpeedButton9", "Выход", "exit"}},
    {&TForm1::N9Click, "Просмотр", Mark::kRadio, false, Command::kView, nullptr,
        {"N9", &TForm1::N9},
        {"N22", &TForm1::N22},
        {"SpeedButton7", "Просмотр", "view", &TForm1::SpeedButton7}},
    {&TForm1::N10Click, "Редактирование", Mark::kRadio, true, Command::kView, nullptr,
        {"N10", &TForm1::N10},
        {"N23", &TForm1::N23},
        {"SpeedButton8", "Редактирование", "edit", &TForm1::SpeedButton8}},
    {&TForm1::Button1Click, "Добавить строку", Mark::kNone, false, Command::kView, "N16",
        {"N17"},
        {"N4"},
        {"SpeedButton5", "Добавить строку", "add-row"}},
    {&TForm1::Button2Click, "Удалить строку", Mark::kNone, false, Command::kView, nullptr,
        {"N18"},
        {"N19"},
        {"SpeedButton6", "Удалить строку", "delete-row"}},
    {&TForm1::N12Click, "Панель инструментов", Mark::kCheck, true, Command::kView, "N11",
        {"N12", &TForm1::N12},
        {},
        {}},
    {&TForm1::N13Click, "Строка сотояния", Mark::kCheck, true, Command::kView, nullptr,
        {"N13", &TForm1::N13},
        {},
        {}},
    {&TForm1::N14Click, "О программе", Mark::kNone, false, Command::kMenuBar, nullptr,
        {"N14"},
        {},
        {}},
};
// clang-format on

namespace {

// The context menu from the top: each command's item by its name, and the
// separator line.
struct PopupPlace {
    const char* name;
    bool separator = false;
};
constexpr PopupPlace kPopupOrder[] = {{"N4"}, {"N19"}, {"N20"}, {"N21", true}, {"N22"}, {"N23"}};

// The toolbar from the left: each command's button by its name, and the gap
// before it that starts a group.
struct ToolbarPlace {
    const char* name;
    int gapBefore = 0;
};
constexpr ToolbarPlace kToolbarOrder[] = {
    {"SpeedButton1"}, {"SpeedButton2"},     {"SpeedButton3"}, {"SpeedButton4"},     {"SpeedButton5", 24},
    {"SpeedButton6"}, {"SpeedButton7", 24}, {"SpeedButton8"}, {"SpeedButton9", 16},
};

// The toolbar's buttons are 23 pixels wide, one pixel apart within a group.
constexpr int kButtonWidth = 23;
constexpr int kButtonHeight = 22;
constexpr int kButtonStep = 24;

bool Named(const char* name, const char* wanted) {
    return name != nullptr && std::string_view(name) == wanted;
}

}  // namespace

const TForm1::Command& TForm1::CommandOf(const char* name) {
    for (const Command& command : kCommands)
        if (Named(command.item.name, name) || Named(command.popupItem.name, name) || Named(command.button.name, name))
            return command;
    qFatal("no command has an item or button named %s", name);
}

void TForm1::CreateActions() {
    auto make = [this](const Command::Item& place, const Command& command) {
        auto* action = new QAction(QString::fromUtf8(command.caption), this);
        action->setObjectName(QString::fromLatin1(place.name));
        if (place.member != nullptr) this->*place.member = action;
        connect(action, &QAction::triggered, this, command.handler);
        if (command.mark != Mark::kNone) {
            action->setCheckable(true);
            action->setChecked(command.markedAtStart);
        }
        return action;
    };
    // Each menu has its own items, so that its marks are its own; the radio
    // items of one menu uncheck each other.
    mainModes_ = new QActionGroup(this);
    popupModes_ = new QActionGroup(this);
    for (const Command& command : kCommands) {
        QAction* item = make(command.item, command);
        if (command.mark == Mark::kRadio) mainModes_->addAction(item);
        if (command.popupItem.name == nullptr) continue;
        QAction* popupItem = make(command.popupItem, command);
        if (command.mark == Mark::kRadio) popupModes_->addAction(popupItem);
    }
    N3->setEnabled(false);  // until processing or a load completes
}

QAction* TForm1::Action(const char* name) const {
    auto* action = findChild<QAction*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    if (action == nullptr) qFatal("no item named %s", name);
    return action;
}

QAction* TForm1::Separator(const char* name) {
    auto* separator = new QAction(this);
    separator->setObjectName(QString::fromLatin1(name));
    separator->setSeparator(true);
    return separator;
}

void TForm1::CreateMainMenu() {
    N1 = menuBar()->addMenu(QStringLiteral("Файл"));
    N1->setObjectName(QStringLiteral("N1"));
    N8 = menuBar()->addMenu(QStringLiteral("Вид"));
    N8->setObjectName(QStringLiteral("N8"));
    for (QMenu* menu : {N1, N8}) menu->setSeparatorsCollapsible(false);
    for (const Command& command : kCommands) {
        QAction* item = Action(command.item.name);
        if (command.menu == Command::kMenuBar) {
            menuBar()->addAction(item);
            continue;
        }
        QMenu* menu = command.menu == Command::kFile ? N1 : N8;
        if (command.separatorAbove != nullptr) menu->addAction(Separator(command.separatorAbove));
        menu->addAction(item);
    }
}

void TForm1::CreatePopupMenu() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->setSeparatorsCollapsible(false);
    for (const PopupPlace& place : kPopupOrder)
        PopupMenu1->addAction(place.separator ? Separator(place.name) : Action(place.name));
    StringGrid1->SetContextMenu(PopupMenu1);
}

void TForm1::CreateToolbar() {
    Panel1 = new QFrame(&client_);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, 521, 23);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    Panel1->setAccessibleName(QStringLiteral("Панель инструментов"));
    Bevel1 = new QFrame(Panel1);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setGeometry(0, 0, 521, 47);  // clipped by the strip
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);

    modeButtons_ = new QButtonGroup(this);
    modeButtons_->setExclusive(true);  // the latching pair: exactly one is down
    auto* tips = new ToolTipTimer(this);
    int left = -kButtonStep;
    for (const ToolbarPlace& place : kToolbarOrder) {
        const Command& command = CommandOf(place.name);
        const Command::Button& b = command.button;
        left += kButtonStep + place.gapBefore;
        auto* button = new QToolButton(Panel1);
        if (b.member != nullptr) this->*b.member = button;
        button->setObjectName(QString::fromLatin1(b.name));
        button->setGeometry(left, 0, kButtonWidth, kButtonHeight);
        button->setIcon(QIcon(QStringLiteral(":/toolbar/%1.xpm").arg(QString::fromLatin1(b.picture))));
        button->setIconSize(QSize(16, 16));
        button->setToolTip(QString::fromUtf8(b.hint));
        button->setAccessibleName(QString::fromUtf8(b.hint));  // a picture alone names nothing
        button->setFocusPolicy(Qt::NoFocus);                   // toolbar buttons never take the focus
        button->installEventFilter(tips);
        connect(button, &QToolButton::clicked, this, command.handler);
        if (command.mark == Mark::kRadio) {
            button->setCheckable(true);
            button->setChecked(command.markedAtStart);
            modeButtons_->addButton(button);
        }
    }
    Panel1->raise();
}

void TForm1::CreateStatusBar() {
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(true);
    StatusBar1->setFixedHeight(19);
    StatusPanel0 = new QLabel(kEditStatus, StatusBar1);
    StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
    StatusPanel0->setFixedWidth(150);
    StatusPanel1 = new window::ElidedLabel(window::FromCp1251(statement::kNoFileName), StatusBar1);
    StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
    for (QLabel* panel : std::initializer_list<QLabel*>{StatusPanel0, StatusPanel1}) {
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        panel->setTextFormat(Qt::PlainText);
    }
    StatusBar1->setAccessibleName(QStringLiteral("Строка состояния"));
    StatusPanel0->setAccessibleDescription(QStringLiteral("Режим"));
    StatusPanel1->setAccessibleDescription(QStringLiteral("Файл"));
    StatusBar1->addWidget(StatusPanel0);
    StatusBar1->addWidget(StatusPanel1, 1);
    setStatusBar(StatusBar1);
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_) return;
    shown_ = true;
    // The focus starts in the statement table.
    StringGrid1->setFocus(Qt::ActiveWindowFocusReason);
}

bool TForm1::event(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) statement::SetDecimalSeparator(statement::LocaleDecimalSeparator());
    return QMainWindow::event(event);
}

void TForm1::Run(const std::function<void()>& command) {
    try {
        command();
    } catch (const std::exception& e) {
        dialogs_.ShowError(window::FromCp1251(statement::ErrorBoxText(e.what())));
    }
    Refresh();
}

void TForm1::Refresh() {
    model1_->Sync();
    model2_->Sync();
    StringGrid1->KeepCurrentCell();
    StringGrid2->KeepCurrentCell();
    Label4->setText(window::FromCp1251(core_->RecordCountLabel()));
    Label4->adjustSize();
    Label7->setText(window::FromCp1251(core_->SelectionCountLabel()));
    Label7->adjustSize();
    N3->setEnabled(core_->SaveEnabled());
    // The path as the dialog gave it, in the file system's encoding, whole
    // in the tooltip.
    const QString panel = QFile::decodeName(QByteArray::fromStdString(core_->FileNamePanel()));
    StatusPanel1->SetFullText(panel);
    StatusPanel1->setToolTip(core_->FileNamePanel() == statement::kNoFileName ? QString() : panel);
}

void TForm1::FormCreate() {
    Run([this] { core_->FormCreate(); });
}

void TForm1::Button1Click() {
    Run([this] { core_->AddRow(); });
}

void TForm1::Button2Click() {
    Run([this] { core_->DeleteRow(StringGrid1->CurrentRow()); });
}

void TForm1::Button3Click() {
    Run([this] { core_->Clear(); });
}

void TForm1::Button4Click() {
    Run([this] {
        Chooser chooser(dialogs_, false);
        core_->Open(chooser, window::ToCp1251(Edit1->text()), window::ToCp1251(Edit2->text()));
    });
}

void TForm1::OpenFile(const QString& path) {
    Run([&] {
        GivenFile chooser(QFile::encodeName(path).toStdString());
        core_->Open(chooser, window::ToCp1251(Edit1->text()), window::ToCp1251(Edit2->text()));
    });
}

void TForm1::PasteCells(const QString& text) {
    const QModelIndex current = StringGrid1->currentIndex();
    if (!current.isValid()) return;
    sheet::PastedRange pasted;
    Run([&] {
        // Model row r, column c is the table's cell (c + 1, r + 1).
        pasted = sheet::PasteBlock(*core_, current.row() + 1, current.column() + 1, text.toStdString(),
                                   statement::DecimalSeparator());
    });
    StringGrid1->SelectCells(pasted.firstRow - 1, pasted.firstColumn - 1, pasted.rows, pasted.columns);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (DroppedStatement(event->mimeData())) event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    if (DroppedStatement(event->mimeData())) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    const std::optional<QString> path = DroppedStatement(event->mimeData());
    if (!path) return;
    event->acceptProposedAction();
    // Opened once the drop is over: the program the file came from is not
    // held while a message about the file is up.
    QTimer::singleShot(0, this, [this, path = *path] {
        dialogs_.RememberOpenFile(path);
        OpenFile(path);
    });
}

void TForm1::Button5Click() {
    Run([this] {
        Chooser chooser(dialogs_, true);
        core_->Save(chooser);
    });
}

void TForm1::Button6Click() {
    Run([this] { core_->Process(window::ToCp1251(Edit1->text()), window::ToCp1251(Edit2->text())); });
}

void TForm1::Button7Click() {
    close();
}

void TForm1::SetMode(bool editing) {
    // The mode, the four marks, the latching pair and panel 0 always agree,
    // whichever of the six places chose the mode.
    StringGrid1->SetEditing(editing);
    (editing ? N10 : N9)->setChecked(true);
    (editing ? N23 : N22)->setChecked(true);
    (editing ? SpeedButton8 : SpeedButton7)->setChecked(true);
    StatusPanel0->setText(editing ? kEditStatus : kViewStatus);
}

void TForm1::N9Click() {
    SetMode(false);
}

void TForm1::N10Click() {
    SetMode(true);
}

void TForm1::N12Click() {
    // Nothing moves: the strip's place stays empty while it is hidden.
    const bool show = Panel1->isHidden();
    Panel1->setVisible(show);
    N12->setChecked(show);
}

void TForm1::N13Click() {
    const bool show = StatusBar1->isHidden();
    StatusBar1->setVisible(show);
    N13->setChecked(show);
}

void TForm1::N14Click() {
    if (Form2 != nullptr) Form2->ShowModal();
}
