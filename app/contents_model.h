// The restore tab's contents: the archive's entries as the engine keeps them
// (EntryTable), shown through a model so that a view asks only for the rows
// it draws. A sort orders a permutation of row numbers; the entries stay in
// the archive's order, which is the order a restore takes.
#pragma once

#include <QAbstractTableModel>

#include <cstdint>
#include <vector>

#include "archive_reader.h"

namespace harvelin {

class ContentsModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { kNameColumn = 0, kSizeColumn = 1, kColumns = 2 };

    explicit ContentsModel(QObject* parent = nullptr);

    // Replaces every entry, shown in the archive's order.
    void SetTable(EntryTable table);
    const EntryTable& table() const { return m_table; }
    // The archive's index of the entry shown on `row`.
    size_t EntryAt(int row) const {
        return m_order.empty() ? static_cast<size_t>(row) : m_order[static_cast<size_t>(row)];
    }
    // The row that shows the archive's entry `entry` (a search while sorted).
    int RowOf(size_t entry) const;
    // Every entry's size added up in 64 bits.
    int64_t TotalSize() const;

    // Names in the order Windows lists a folder in, sizes by their value;
    // equal keys keep the archive's order. A column of -1 is the archive's
    // order itself. Selected and current rows follow their entries.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    std::vector<uint32_t> SortedOrder(int column, Qt::SortOrder order) const;

    EntryTable m_table;
    // Row to entry while sorted; empty in the archive's order.
    std::vector<uint32_t> m_order;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

}  // namespace harvelin
