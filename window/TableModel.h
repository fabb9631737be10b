#pragma once
// TableModel: a Qt table model over one of the core's StatementTables, with
// no copy of the data. Row 0 of the table is the view's horizontal header
// and column 0 its vertical header (the fixed row and column); model row r,
// column c is the table's cell (c + 1, r + 1). Texts are converted between
// Windows-1251 and Unicode at this boundary.

#include <QAbstractTableModel>
#include <functional>

#include "statement/StatementTable.h"

namespace window {

class TableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // An editable table: `editable` tells whether cells may be edited now
    // (the statement table in edit mode). `table` outlives the model.
    TableModel(statement::StatementTable& table, std::function<bool()> editable, QObject* parent = nullptr);
    // A table that is only shown (the selection table).
    explicit TableModel(const statement::StatementTable& table, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The fixed top-left cell's text.
    QString CornerText() const;

    // The table shown, and whether its cells may be written (not the
    // selection table).
    const statement::StatementTable& Table() const { return table_; }
    bool Writable() const { return writable_ != nullptr; }

    // Tells the views what a core command changed: rows appended or removed
    // at the end, and any text.
    void Sync();

private:
    const statement::StatementTable& table_;
    statement::StatementTable* writable_;  // null for a table that is only shown
    std::function<bool()> editable_;
    int rows_;
};

}  // namespace window
