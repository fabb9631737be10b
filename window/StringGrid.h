#pragma once
// StringGrid: the table control of the window, a QTableView with the fixed
// row and column drawn as its headers and the cell editing of a classic
// string grid:
//  - with the table focused in edit mode, typing a character opens the editor
//    on the current cell with that character replacing the text (Backspace:
//    with the text removed); Enter or a click on the current cell opens it
//    with the text selected; F2 with the caret after the text;
//  - every change in the editor reaches the cell at once;
//  - in the editor Enter closes it; Up, Down, Page Up and Page Down close it
//    and move, except where they would leave the table; Tab closes it and
//    moves the focus on; Esc does nothing;
//  - in edit mode a click only moves the current cell and dragging selects
//    nothing; in view mode dragging and Shift-clicks select a range;
//  - a right click anywhere in the table, fixed cells included, closes an
//    open editor, takes the focus and opens the context menu without moving
//    the current cell; so do the context-menu key and Shift+F10, at the
//    table's top-left corner;
//  - the clipboard keys of a spreadsheet: Ctrl+C and Ctrl+Insert copy the
//    selected range, or the current cell, with the editor closed (a range
//    of whole rows with the fixed column's numbers); in edit mode Ctrl+V and
//    Shift+Insert paste, the editor closed or open: one cell's text into the
//    editor, a block of cells through PasteBlock; Delete empties the
//    selected cells. In view mode and in a table that is only shown, paste
//    and Delete change nothing.

#include <QStyledItemDelegate>
#include <QTableView>
#include <initializer_list>

class QLineEdit;
class QMenu;

namespace window {

class TableModel;
class StringGrid;

// Draws the current cell of a focused grid in the window colour with a focus
// rectangle, and edits cells with a line editor that writes through at once.
class CellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CellDelegate(StringGrid* grid);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool eventFilter(QObject* object, QEvent* event) override;

    QLineEdit* Editor() const { return editor_; }
    void Commit(QLineEdit* editor);

private:
    StringGrid* grid_;
    mutable QLineEdit* editor_ = nullptr;
};

class StringGrid : public QTableView {
    Q_OBJECT
public:
    explicit StringGrid(QWidget* parent = nullptr);

    void SetModel(TableModel* model);
    // The fixed column's width, then the widths of columns 1 to 4.
    void SetColumnWidths(int fixedWidth, std::initializer_list<int> widths);
    void SetRowHeight(int height);

    // The editing option: whether cells can be edited.
    void SetEditing(bool editing);
    bool Editing() const { return editing_; }
    void SetColumnSizing(bool sizing);
    void SetContextMenu(QMenu* menu);

    bool EditorOpen() const;
    // Closes an open editor; what was typed is already in the cell.
    void CloseEditor();

    // The table row of the current cell (1 for the first data row), 0 if none.
    int CurrentRow() const;
    // Puts the current cell on a valid cell after the rows changed, keeping its
    // place where it still exists.
    void KeepCurrentCell();

    // For the delegate: whether the key would move the current cell within
    // the table.
    bool CanMove(int key) const;

    // The clipboard keys' work (see above); PasteInto for the open editor.
    void Copy() const;
    void Paste();
    void PasteInto(QLineEdit* editor);
    void EmptySelectedCells();

    // Selects `rows` x `columns` cells from (row, column), model indices;
    // the current cell stays.
    void SelectCells(int row, int column, int rows, int columns);

signals:
    // A block of cells (tab-separated text) to paste from the current cell on.
    void PasteBlock(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    enum class Open { SelectAll, CaretAtEnd, Replace };
    void OpenEditor(Open how, const QString& text = {});
    void RightPress();
    void PopUpAt(const QPoint& global);

    CellDelegate* delegate_;
    TableModel* model_ = nullptr;
    QMenu* menu_ = nullptr;
    bool editing_ = false;
    int lastRow_ = 0;
    int lastColumn_ = 0;
};

}  // namespace window
