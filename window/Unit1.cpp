#include "window/Unit1.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QFrame>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolButton>
#include <QToolTip>

#include "statement/Errors.h"
#include "statement/LocaleSeparator.h"
#include "statement/NumberText.h"
#include "window/Application.h"
#include "window/Cp1251Text.h"
#include "window/Placement.h"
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

// A file chosen before the command ran: the program's argument.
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

    auto label = [this](QLabel*& target, const char* name, const char* text, int left, int top) {
        target = new QLabel(QString::fromUtf8(text), &client_);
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
    label(Label4, "Label4", "...", 168, 373);
    label(Label5, "Label5", "Выборка записей с начислением >= ", 16, 397);
    label(Label8, "Label8", "руб.", 293, 397);
    label(Label6, "Label6", "Количество записей в выборке: ", 16, 589);
    label(Label7, "Label7", "...", 186, 589);

    Edit1 = new QLineEdit(QStringLiteral("72000"), &client_);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(192, 48, 96, 21);
    Edit2 = new QLineEdit(QStringLiteral("1000000"), &client_);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setGeometry(207, 394, 72, 21);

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
    StringGrid1->setAccessibleName(QStringLiteral("Ведомость"));
    StringGrid2->setAccessibleName(QStringLiteral("Выборка"));

    // Tab goes round the two tables and the two boxes; the toolbar takes no focus.
    setTabOrder(StringGrid1, Edit1);
    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, StringGrid2);
    setTabOrder(StringGrid2, StringGrid1);
}

void TForm1::CreateActions() {
    auto action = [this](QAction*& target, const char* name, const char* text, void (TForm1::*handler)()) {
        target = new QAction(QString::fromUtf8(text), this);
        target->setObjectName(QString::fromLatin1(name));
        if (handler != nullptr) connect(target, &QAction::triggered, this, handler);
    };
    auto separator = [this](QAction*& target, const char* name) {
        target = new QAction(this);
        target->setObjectName(QString::fromLatin1(name));
        target->setSeparator(true);
    };
    // Main menu, by the wiring table: caption and handler of each item.
    action(N2, "N2", "Открыть...", &TForm1::Button4Click);
    action(N3, "N3", "Сохранить...", &TForm1::Button5Click);
    action(N15, "N15", "Обработка", &TForm1::Button6Click);
    action(N5, "N5", "Очистить", &TForm1::Button3Click);
    separator(N6, "N6");
    action(N7, "N7", "Выход", &TForm1::Button7Click);
    action(N9, "N9", "Просмотр", &TForm1::N9Click);
    action(N10, "N10", "Редактирование", &TForm1::N10Click);
    separator(N16, "N16");
    action(N17, "N17", "Добавить строку", &TForm1::Button1Click);
    action(N18, "N18", "Удалить строку", &TForm1::Button2Click);
    separator(N11, "N11");
    action(N12, "N12", "Панель инструментов", &TForm1::N12Click);
    action(N13, "N13", "Строка сотояния", &TForm1::N13Click);
    action(N14, "N14", "О программе", &TForm1::N14Click);
    // Context menu: its own items, so that its marks are its own.
    action(N4, "N4", "Добавить строку", &TForm1::Button1Click);
    action(N19, "N19", "Удалить строку", &TForm1::Button2Click);
    action(N20, "N20", "Обработка", &TForm1::Button6Click);
    separator(N21, "N21");
    action(N22, "N22", "Просмотр", &TForm1::N9Click);
    action(N23, "N23", "Редактирование", &TForm1::N10Click);

    mainModes_ = new QActionGroup(this);
    popupModes_ = new QActionGroup(this);
    for (auto [item, group] : {std::pair{N9, mainModes_}, {N10, mainModes_}, {N22, popupModes_}, {N23, popupModes_}}) {
        item->setCheckable(true);
        group->addAction(item);  // radio items: one checked unchecks the other
    }
    for (QAction* item : {N12, N13}) {
        item->setCheckable(true);
        item->setChecked(true);
    }
    N10->setChecked(true);
    N23->setChecked(true);
    N3->setEnabled(false);
}

void TForm1::CreateMainMenu() {
    N1 = menuBar()->addMenu(QStringLiteral("Файл"));
    N1->setObjectName(QStringLiteral("N1"));
    N1->addActions({N2, N3, N15, N5, N6, N7});
    N8 = menuBar()->addMenu(QStringLiteral("Вид"));
    N8->setObjectName(QStringLiteral("N8"));
    N8->addActions({N9, N10, N16, N17, N18, N11, N12, N13});
    N8->setSeparatorsCollapsible(false);
    N1->setSeparatorsCollapsible(false);
    menuBar()->addAction(N14);
}

void TForm1::CreatePopupMenu() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addActions({N4, N19, N20, N21, N22, N23});
    PopupMenu1->setSeparatorsCollapsible(false);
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
    modeButtons_->setExclusive(true);
    auto* tips = new ToolTipTimer(this);
    // The toolbar by the wiring table: left, hint, picture, handler; gaps in
    // the lefts split the buttons into four groups.
    const struct {
        QToolButton* TForm1::*button;
        const char* name;
        int left;
        const char* hint;
        const char* picture;
        void (TForm1::*handler)();
    } buttons[] = {
        {&TForm1::SpeedButton1, "SpeedButton1", 0, "Очистить", "clear", &TForm1::Button3Click},
        {&TForm1::SpeedButton2, "SpeedButton2", 24, "Открыть", "open", &TForm1::Button4Click},
        {&TForm1::SpeedButton3, "SpeedButton3", 48, "Сохранить", "save", &TForm1::Button5Click},
        {&TForm1::SpeedButton4, "SpeedButton4", 72, "Обработка", "process", &TForm1::Button6Click},
        {&TForm1::SpeedButton5, "SpeedButton5", 120, "Добавить строку", "add-row", &TForm1::Button1Click},
        {&TForm1::SpeedButton6, "SpeedButton6", 144, "Удалить строку", "delete-row", &TForm1::Button2Click},
        {&TForm1::SpeedButton7, "SpeedButton7", 192, "Просмотр", "view", &TForm1::N9Click},
        {&TForm1::SpeedButton8, "SpeedButton8", 216, "Редактирование", "edit", &TForm1::N10Click},
        {&TForm1::SpeedButton9, "SpeedButton9", 256, "Выход", "exit", &TForm1::Button7Click},
    };
    for (const auto& b : buttons) {
        auto* button = new QToolButton(Panel1);
        this->*b.button = button;
        button->setObjectName(QString::fromLatin1(b.name));
        button->setGeometry(b.left, 0, 23, 22);
        button->setIcon(QIcon(QStringLiteral(":/toolbar/%1.xpm").arg(QString::fromLatin1(b.picture))));
        button->setIconSize(QSize(16, 16));
        button->setToolTip(QString::fromUtf8(b.hint));
        button->setAccessibleName(QString::fromUtf8(b.hint));  // a picture alone names nothing
        button->setFocusPolicy(Qt::NoFocus);                   // toolbar buttons never take the focus
        button->installEventFilter(tips);
        connect(button, &QToolButton::clicked, this, b.handler);
    }
    for (QToolButton* button : {SpeedButton7, SpeedButton8}) {
        button->setCheckable(true);
        modeButtons_->addButton(button);
    }
    SpeedButton8->setChecked(true);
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
    StatusPanel1 = new QLabel(QStringLiteral("File Name"), StatusBar1);
    StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
    for (QLabel* panel : {StatusPanel0, StatusPanel1}) {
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
    // The path as the dialog gave it, in the file system's encoding.
    StatusPanel1->setText(QFile::decodeName(QByteArray::fromStdString(core_->FileNamePanel())));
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
