#include "window/StringGrid.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>

#include "sheet/Clipboard.h"
#include "window/LineBoxes.h"
#include "window/TableModel.h"

namespace window {

namespace {

// The fixed column. Its numbers are drawn as the cells' texts are, in a
// cell's rectangle (the section less the grid line below it), so that each
// stands on the same line as the texts of its row: a header section places
// its label by margins of its own, a pixel or two lower.
class FixedColumn : public QHeaderView {
public:
    explicit FixedColumn(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {}

protected:
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override {
        QHeaderView::initStyleOptionForIndex(option, logicalIndex);
        option->text.clear();  // drawn by paintSection
    }

    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        if (model() == nullptr || !rect.isValid()) return;
        QStyleOptionViewItem item;
        item.initFrom(this);
        item.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
        item.rect = rect.adjusted(0, 0, 0, -1);
        item.text = model()->headerData(logicalIndex, Qt::Vertical, Qt::DisplayRole).toString();
        item.features = QStyleOptionViewItem::HasDisplay;
        item.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        item.font = font();
        item.fontMetrics = fontMetrics();
        item.textElideMode = Qt::ElideNone;
        item.palette.setColor(QPalette::Text, palette().color(QPalette::ButtonText));
        painter->save();
        painter->setClipRect(rect);
        style()->drawControl(QStyle::CE_ItemViewItem, &item, painter, this);
        painter->restore();
    }
};

}  // namespace

CellDelegate::CellDelegate(StringGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

QWidget* CellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const {
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    editor->setObjectName(QStringLiteral("CellEditor"));
    // A block pasted by the editor's own menu or the middle button gives
    // its first cell; the paste keys are the grid's (eventFilter).
    editor->setValidator(new FirstCellOnly(editor));
    auto* self = const_cast<CellDelegate*>(this);
    // Each keystroke goes into the cell at once, so a command started while
    // the editor is open sees what has been typed so far.
    connect(editor, &QLineEdit::textEdited, self, [self, editor] { self->Commit(editor); });
    connect(editor, &QObject::destroyed, self, [self, editor] {
        if (self->editor_ == editor) self->editor_ = nullptr;
    });
    editor_ = editor;
    return editor;
}

void CellDelegate::Commit(QLineEdit* editor) {
    emit commitData(editor);
}

void CellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const bool current = grid_->hasFocus() && index == grid_->currentIndex();
    if (current) {
        opt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        painter->fillRect(option.rect, option.palette.base());
    } else {
        opt.state &= ~QStyle::State_HasFocus;
    }
    opt.widget->style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    if (current) {
        // The style draws its focus frame only once the keyboard has moved
        // the focus in this window; a mouse user must see where typing lands
        // from the start, so the dotted rectangle is drawn here, always: every
        // other pixel of a one-pixel line in the text colour.
        const QBrush dots(option.palette.text().color(), Qt::Dense4Pattern);
        const QRect r = option.rect.adjusted(1, 1, -1, -1);
        painter->fillRect(QRect(r.left(), r.top(), r.width(), 1), dots);
        painter->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), dots);
        painter->fillRect(QRect(r.left(), r.top() + 1, 1, r.height() - 2), dots);
        painter->fillRect(QRect(r.right(), r.top() + 1, 1, r.height() - 2), dots);
    }
}

bool CellDelegate::eventFilter(QObject* object, QEvent* event) {
    auto* editor = qobject_cast<QLineEdit*>(object);
    if (editor == nullptr || event->type() != QEvent::KeyPress) return QStyledItemDelegate::eventFilter(object, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Paste)) {
        grid_->PasteInto(editor);
        return true;
    }
    switch (key->key()) {
        case Qt::Key_Escape:
            return true;  // does nothing
        case Qt::Key_F10:
            // Shift+F10 in the editor is its own text-editing menu, as a right
            // click there is.
            if (!(key->modifiers() & Qt::ShiftModifier)) return true;
            QCoreApplication::postEvent(editor,
                                        new QContextMenuEvent(QContextMenuEvent::Keyboard, editor->rect().center(),
                                                              editor->mapToGlobal(editor->rect().center())));
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            emit commitData(editor);
            emit closeEditor(editor, NoHint);
            return true;
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            if (grid_->CanMove(key->key())) {
                emit commitData(editor);
                emit closeEditor(editor, NoHint);
                QKeyEvent again(QEvent::KeyPress, key->key(), key->modifiers());
                QApplication::sendEvent(grid_, &again);
            }
            return true;
        case Qt::Key_Tab:
        case Qt::Key_Backtab: {
            emit commitData(editor);
            emit closeEditor(editor, NoHint);
            QWidget* next = key->key() == Qt::Key_Tab ? grid_->nextInFocusChain() : grid_->previousInFocusChain();
            while (next != nullptr && next != grid_ &&
                   !(next->focusPolicy() & Qt::TabFocus && next->isEnabled() && next->isVisible()))
                next = key->key() == Qt::Key_Tab ? next->nextInFocusChain() : next->previousInFocusChain();
            if (next != nullptr)
                next->setFocus(key->key() == Qt::Key_Tab ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
        default:
            return QStyledItemDelegate::eventFilter(object, event);
    }
}

StringGrid::StringGrid(QWidget* parent) : QTableView(parent), delegate_(new CellDelegate(this)) {
    setVerticalHeader(new FixedColumn(this));
    setItemDelegate(delegate_);
    setEditTriggers(NoEditTriggers);  // the grid opens its editor itself
    setSelectionMode(ContiguousSelection);
    setSelectionBehavior(SelectItems);
    setTabKeyNavigation(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setCornerButtonEnabled(false);
    setHorizontalScrollMode(ScrollPerPixel);
    setVerticalScrollMode(ScrollPerItem);
    for (QHeaderView* header : {horizontalHeader(), verticalHeader()}) {
        header->setSectionsClickable(false);
        header->setHighlightSections(false);
        header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        header->installEventFilter(this);
        header->viewport()->installEventFilter(this);
    }
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setStretchLastSection(false);
    if (auto* corner = findChild<QAbstractButton*>()) corner->installEventFilter(this);
}

void StringGrid::SetModel(TableModel* model) {
    model_ = model;
    setModel(model);
}

void StringGrid::SetColumnWidths(int fixedWidth, std::initializer_list<int> widths) {
    verticalHeader()->setFixedWidth(fixedWidth);
    int column = 0;
    for (const int width : widths) setColumnWidth(column++, width);
}

void StringGrid::SetRowHeight(int height) {
    verticalHeader()->setDefaultSectionSize(height);
    verticalHeader()->setMinimumSectionSize(height);
    horizontalHeader()->setFixedHeight(height);
}

void StringGrid::SetEditing(bool editing) {
    // An editor that is open stays open; only from its closing on does the
    // new option count.
    editing_ = editing;
}

void StringGrid::SetColumnSizing(bool sizing) {
    horizontalHeader()->setSectionResizeMode(sizing ? QHeaderView::Interactive : QHeaderView::Fixed);
}

bool StringGrid::EditorOpen() const {
    return state() == EditingState && delegate_->Editor() != nullptr;
}

void StringGrid::CloseEditor() {
    if (QLineEdit* editor = delegate_->Editor(); editor != nullptr && state() == EditingState) {
        delegate_->Commit(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

int StringGrid::CurrentRow() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() + 1 : 0;
}

void StringGrid::KeepCurrentCell() {
    if (model_ == nullptr) return;
    const int rows = model_->rowCount();
    if (rows == 0) return;
    QModelIndex current = currentIndex();
    if (!current.isValid()) {
        const int row = std::min(lastRow_, rows - 1);
        const QModelIndex cell = model_->index(row, std::clamp(lastColumn_, 0, model_->columnCount() - 1));
        selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect);
        current = cell;
    }
    lastRow_ = current.row();
    lastColumn_ = current.column();
}

bool StringGrid::CanMove(int key) const {
    const int row = currentIndex().row();
    const int rows = model_ != nullptr ? model_->rowCount() : 0;
    if (key == Qt::Key_Up || key == Qt::Key_PageUp) return row > 0;
    return row >= 0 && row < rows - 1;
}

void StringGrid::OpenEditor(Open how, const QString& text) {
    const QModelIndex current = currentIndex();
    if (!editing_ || !current.isValid() || state() == EditingState) return;
    if (!edit(current, AllEditTriggers, nullptr)) return;
    QLineEdit* editor = delegate_->Editor();
    if (editor == nullptr) return;
    switch (how) {
        case Open::SelectAll:
            editor->selectAll();
            break;
        case Open::CaretAtEnd:
            editor->deselect();
            editor->end(false);
            break;
        case Open::Replace:
            editor->setText(text);
            editor->end(false);
            delegate_->Commit(editor);
            break;
    }
}

void StringGrid::keyPressEvent(QKeyEvent* event) {
    // Keys go to the focus widget, the editor while it is open; one reaches
    // the grid only when the editor passed it up unused, and is dropped here.
    // Sending it back to the editor would return it to the grid again,
    // without end.
    if (EditorOpen()) {
        event->accept();
        return;
    }
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (event->matches(QKeySequence::Copy)) {
        Copy();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        Paste();
        return;
    }
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        EmptySelectedCells();
        return;
    }
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            OpenEditor(Open::SelectAll);
            return;
        case Qt::Key_F2:
            OpenEditor(Open::CaretAtEnd);
            return;
        case Qt::Key_Backspace:
            OpenEditor(Open::Replace);
            return;
        case Qt::Key_Escape:
            return;
        case Qt::Key_F10:
            if (event->modifiers() & Qt::ShiftModifier) {
                PopUpAt(mapToGlobal(QPoint(0, 0)));
                return;
            }
            break;
        case Qt::Key_Menu:
            PopUpAt(mapToGlobal(QPoint(0, 0)));
            return;
        default:
            break;
    }
    const QString text = event->text();
    if (plain && !text.isEmpty() && text.at(0).isPrint()) {
        OpenEditor(Open::Replace, text);
        return;
    }
    QTableView::keyPressEvent(event);
    if (const QModelIndex current = currentIndex(); current.isValid()) {
        lastRow_ = current.row();
        lastColumn_ = current.column();
    }
}

namespace {

// The model's cells of a grid's selected range, or of its current cell:
// top, left, bottom, right; none without a current cell.
struct Range {
    int top = 0, left = 0, bottom = -1, right = -1;
    bool Empty() const { return bottom < top; }
};

Range SelectedRange(const QTableView& grid) {
    const QItemSelection selection = grid.selectionModel()->selection();
    if (!selection.isEmpty()) {
        // One range: the grid selects contiguous cells only.
        const QItemSelectionRange& r = selection.constFirst();
        return {r.top(), r.left(), r.bottom(), r.right()};
    }
    if (const QModelIndex current = grid.currentIndex(); current.isValid())
        return {current.row(), current.column(), current.row(), current.column()};
    return {};
}

}  // namespace

void StringGrid::Copy() const {
    const Range range = SelectedRange(*this);
    if (model_ == nullptr || range.Empty()) return;
    // Model row r is the table's row r + 1, column c its column c + 1; whole
    // rows bring the fixed column's numbers.
    const bool wholeRows = range.left == 0 && range.right == model_->columnCount() - 1;
    const sheet::CellBlock block = sheet::BlockOf(model_->Table(), range.top + 1, range.bottom + 1,
                                                  wholeRows ? 0 : range.left + 1, range.right + 1);
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(sheet::BlockToText(block)));
    data->setHtml(QString::fromStdString(sheet::BlockToHtml(block)));
    QGuiApplication::clipboard()->setMimeData(data);
}

void StringGrid::Paste() {
    if (!editing_ || model_ == nullptr || !model_->Writable() || !currentIndex().isValid()) return;
    const QString text = QGuiApplication::clipboard()->text();
    const std::string utf8 = text.toStdString();
    if (sheet::IsBlock(utf8)) {
        emit PasteBlock(text);
    } else if (!text.isEmpty()) {
        // One cell: into the editor, as typed.
        OpenEditor(Open::Replace, QString::fromStdString(std::string(sheet::FirstCell(utf8))));
    }
}

void StringGrid::PasteInto(QLineEdit* editor) {
    if (!editing_ || model_ == nullptr || !model_->Writable()) return;
    const QString text = QGuiApplication::clipboard()->text();
    const std::string utf8 = text.toStdString();
    if (sheet::IsBlock(utf8)) {
        CloseEditor();
        emit PasteBlock(text);
        return;
    }
    editor->insert(QString::fromStdString(std::string(sheet::FirstCell(utf8))));
    delegate_->Commit(editor);
}

void StringGrid::EmptySelectedCells() {
    const Range range = SelectedRange(*this);
    if (!editing_ || model_ == nullptr || !model_->Writable() || range.Empty()) return;
    for (int row = range.top; row <= range.bottom; ++row)
        for (int column = range.left; column <= range.right; ++column)
            model_->setData(model_->index(row, column), QString(), Qt::EditRole);
}

void StringGrid::SelectCells(int row, int column, int rows, int columns) {
    if (model_ == nullptr || rows <= 0 || columns <= 0) return;
    const QItemSelection cells(model_->index(row, column), model_->index(row + rows - 1, column + columns - 1));
    selectionModel()->select(cells, QItemSelectionModel::ClearAndSelect);
}

void StringGrid::RightPress() {
    CloseEditor();
    setFocus(Qt::MouseFocusReason);
}

void StringGrid::PopUpAt(const QPoint& global) {
    if (menu_ != nullptr) menu_->popup(global);
}

void StringGrid::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        RightPress();  // the current cell stays where it is
        event->accept();
        return;
    }
    // A press in the table outside an open editor closes it first, also in
    // view mode, where the editor may have stayed open since before the switch.
    CloseEditor();
    if (editing_ && event->button() == Qt::LeftButton) {
        const QModelIndex cell = indexAt(event->position().toPoint());
        if (cell.isValid()) {
            setFocus(Qt::MouseFocusReason);
            const bool again = cell == currentIndex() && state() != EditingState;
            // A click, with or without Shift, only moves the current cell; a
            // range then made with Shift and the arrow keys starts there.
            setCurrentIndex(cell);
            lastRow_ = cell.row();
            lastColumn_ = cell.column();
            if (again) OpenEditor(Open::SelectAll);
            event->accept();
            return;
        }
    }
    // A Shift-click extends the range from the current cell, which stays.
    const QModelIndex anchor = currentIndex();
    const bool extend = (event->modifiers() & Qt::ShiftModifier) && anchor.isValid();
    QTableView::mousePressEvent(event);
    if (extend) selectionModel()->setCurrentIndex(anchor, QItemSelectionModel::NoUpdate);
    if (const QModelIndex current = currentIndex(); current.isValid()) {
        lastRow_ = current.row();
        lastColumn_ = current.column();
    }
}

void StringGrid::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        QTableView::mouseMoveEvent(event);
        return;
    }
    if (editing_) return;  // no drag selection in edit mode
    // The current cell stays where the drag began; the range follows the pointer.
    const QModelIndex anchor = currentIndex();
    QTableView::mouseMoveEvent(event);
    if (anchor.isValid() && currentIndex() != anchor)
        selectionModel()->setCurrentIndex(anchor, QItemSelectionModel::NoUpdate);
}

void StringGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt delivers the second press of a double click only as this event; it
    // acts as any press, in both modes (the grid has no double-click action).
    mousePressEvent(event);
}

void StringGrid::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() == QContextMenuEvent::Mouse) {
        PopUpAt(event->globalPos());
    } else {
        PopUpAt(mapToGlobal(QPoint(0, 0)));
    }
    event->accept();
}

void StringGrid::SetContextMenu(QMenu* menu) {
    menu_ = menu;
    menu_->installEventFilter(this);
}

bool StringGrid::eventFilter(QObject* object, QEvent* event) {
    // The second of two quick right clicks comes as a press, which opens the
    // menu, and then a double click, which the open menu would take for a
    // click outside it and close at once.
    if (object == menu_) {
        return event->type() == QEvent::MouseButtonDblClick &&
               static_cast<QMouseEvent*>(event)->button() == Qt::RightButton;
    }
    // The fixed row, the fixed column and the corner: a right click there acts
    // as in the cells; the corner shows the header text of column 0.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
            RightPress();
            return true;
        }
    } else if (event->type() == QEvent::ContextMenu) {
        PopUpAt(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    } else if (event->type() == QEvent::Paint && model_ != nullptr && qobject_cast<QAbstractButton*>(object)) {
        auto* corner = static_cast<QWidget*>(object);
        QPainter painter(corner);
        QStyleOptionHeader option;
        option.initFrom(corner);
        option.palette.setCurrentColorGroup(QPalette::Active);  // the corner is a fixed cell, not a disabled one
        option.rect = corner->rect();
        option.position = QStyleOptionHeader::OnlyOneSection;
        option.text = model_->CornerText();
        option.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        option.state |= QStyle::State_Raised | QStyle::State_Enabled;
        corner->style()->drawControl(QStyle::CE_Header, &option, &painter, corner);
        return true;
    }
    return QTableView::eventFilter(object, event);
}

}  // namespace window
