// The pack list's two orders: the view's, which a click on a column's header
// sorts, and the order the files were added in, which the pack and the
// list's commands take whatever the view shows.
#pragma once

#include <QTreeWidget>

#include <cstdint>
#include <vector>

namespace harvelin {

// A row of the pack list with its place in the order the files were added in.
class PackRow : public QTreeWidgetItem {
  public:
    PackRow(QTreeWidget& list, uint64_t added);
    uint64_t added() const { return m_added; }
    // The place a sort gives the row, which QTreeWidget sorts the rows by.
    void SetRank(size_t rank) { m_rank = rank; }
    bool operator<(const QTreeWidgetItem& other) const override;

  private:
    uint64_t m_added;
    size_t m_rank = 0;
};

// The number the next added file takes: after every row of `list`.
uint64_t NextAddedNumber(const QTreeWidget& list);
// The rows in the order their files were added in.
std::vector<QTreeWidgetItem*> RowsAsAdded(const QTreeWidget& list);
// A click on a column's header sorts by it, a second the other way, a third
// goes back to the order added.
void SortByHeaderClicks(QTreeWidget& list);
// Sorts the view by `column`, -1 for the order added: names and folders in
// the engine's name order, sizes by value; ties keep the order added. The
// selection and the current row stay with their rows.
void SortPackList(QTreeWidget& list, int column, Qt::SortOrder order);
// Sorts again as the header shows, for rows just added.
void KeepPackListSorted(QTreeWidget& list);

}  // namespace harvelin
