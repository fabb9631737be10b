/*
 * Answers the views' questions by reading the table on each call, so only the row count is held
 * here. That count, rows_, is set at construction and afterwards changes only in Sync, which must
 * run after rows are added to or removed from the table. Edits take the other path: setData writes
 * one cell through writable_ and announces it at once.
 */
#include "window/TableModel.h"

#include "window/QtText.h"

namespace window {

TableModel::TableModel(statement::StatementTable& table, std::function<bool()> editable, QObject* parent)
    : QAbstractTableModel(parent),
      table_(table),
      writable_(&table),
      editable_(std::move(editable)),
      rows_(table.RowCount() - 1) {}

// With writable_ null, setData refuses every write and flags never reaches editable_.
TableModel::TableModel(const statement::StatementTable& table, QObject* parent)
    : QAbstractTableModel(parent),
      table_(table),
      writable_(nullptr),
      editable_([] { return false; }),
      rows_(table.RowCount() - 1) {}

int TableModel::rowCount(const QModelIndex& parent) const {
    // Cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : rows_;
}

int TableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : statement::StatementTable::kColumnCount - 1;
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_) return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return FromCp1251(table_.Cell(index.column() + 1, index.row() + 1));
    if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) return FromCp1251(table_.Cell(section + 1, 0));
    return FromCp1251(table_.Cell(0, section + 1));
}

bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (writable_ == nullptr || role != Qt::EditRole || !index.isValid() || index.row() >= rows_) return false;
    const std::string text = ToCp1251(value.toString());
    // Compared after conversion to the table's encoding; an unchanged text counts as success,
    // without a write or a dataChanged signal.
    if (table_.Cell(index.column() + 1, index.row() + 1) == text) return true;
    try {
        writable_->SetCell(index.column() + 1, index.row() + 1, text);
    } catch (const std::exception&) {
        return false;  // out of memory for the text: the cell keeps what it had
    }
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // editable_ is asked on each call, so a change of mode needs no signal from the model.
    if (writable_ != nullptr && editable_()) f |= Qt::ItemIsEditable;
    return f;
}

QString TableModel::CornerText() const {
    return FromCp1251(table_.Cell(0, 0));
}

void TableModel::Sync() {
    const int rows = table_.RowCount() - 1;
    if (rows > rows_) {
        // With rows_ at 3 and a table of 6 rows, rows is 5 and model rows 3 to 4 are announced.
        // rows_ must change between the begin and end calls, as Qt requires.
        beginInsertRows({}, rows_, rows - 1);
        rows_ = rows;
        endInsertRows();
    } else if (rows < rows_) {
        // Going from 5 rows to 2 removes rows 2 to 4.
        beginRemoveRows({}, rows, rows_ - 1);
        rows_ = rows;
        endRemoveRows();
    }
    // An empty model has no valid index(0, 0) to report; the column headers below exist even then.
    if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1));
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    if (rows_ > 0) emit headerDataChanged(Qt::Vertical, 0, rows_ - 1);
}

}  // namespace window
