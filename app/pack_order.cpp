#include "pack_order.h"

#include <QHeaderView>
#include <QVariant>

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace harvelin {

namespace {

// The sort the header's clicks made; the header's own indicator is not it,
// since the header flips that itself before it reports a click.
const char* const kSortColumn = "harvelinSortColumn";
const char* const kSortOrder = "harvelinSortOrder";

constexpr int kSizeColumn = 1;

uint64_t AddedOf(const QTreeWidgetItem* item) {
    const auto* row = dynamic_cast<const PackRow*>(item);
    return row != nullptr ? row->added() : UINT64_MAX;
}

int SortColumnOf(const QTreeWidget& list) {
    const QVariant column = list.property(kSortColumn);
    return column.isValid() ? column.toInt() : -1;
}

Qt::SortOrder SortOrderOf(const QTreeWidget& list) {
    return static_cast<Qt::SortOrder>(list.property(kSortOrder).toInt());
}

}  // namespace

PackRow::PackRow(QTreeWidget& list, uint64_t added) : QTreeWidgetItem(&list), m_added(added) {}

bool PackRow::operator<(const QTreeWidgetItem& other) const {
    const auto* row = dynamic_cast<const PackRow*>(&other);
    return row != nullptr ? m_rank < row->m_rank : QTreeWidgetItem::operator<(other);
}

uint64_t NextAddedNumber(const QTreeWidget& list) {
    uint64_t next = 0;
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        const uint64_t added = AddedOf(list.topLevelItem(i));
        if (added != UINT64_MAX)
            next = std::max(next, added + 1);
    }
    return next;
}

std::vector<QTreeWidgetItem*> RowsAsAdded(const QTreeWidget& list) {
    const size_t count = static_cast<size_t>(list.topLevelItemCount());
    std::vector<std::pair<uint64_t, QTreeWidgetItem*>> numbered(count);
    for (size_t i = 0; i < count; ++i) {
        QTreeWidgetItem* item = list.topLevelItem(static_cast<int>(i));
        numbered[i] = {AddedOf(item), item};
    }
    // Unsorted, the view is in that order already.
    const auto byAdded = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(numbered.begin(), numbered.end(), byAdded))
        std::stable_sort(numbered.begin(), numbered.end(), byAdded);
    std::vector<QTreeWidgetItem*> rows(count);
    for (size_t i = 0; i < count; ++i)
        rows[i] = numbered[i].second;
    return rows;
}

void SortByHeaderClicks(QTreeWidget& list) {
    QHeaderView* header = list.header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    QObject::connect(header, &QHeaderView::sectionClicked, &list, [&list](int column) {
        // Up, down, then the order added again.
        if (SortColumnOf(list) != column)
            SortPackList(list, column, Qt::AscendingOrder);
        else if (SortOrderOf(list) == Qt::AscendingOrder)
            SortPackList(list, column, Qt::DescendingOrder);
        else
            SortPackList(list, -1, Qt::AscendingOrder);
    });
}

void SortPackList(QTreeWidget& list, int column, Qt::SortOrder order) {
    if (column < -1 || column >= list.columnCount())
        return;
    const std::vector<QTreeWidgetItem*> rows = RowsAsAdded(list);
    const bool down = order == Qt::DescendingOrder;
    // The rows' places in the order added, sorted; stable, so ties keep it.
    std::vector<size_t> places(rows.size());
    std::iota(places.begin(), places.end(), size_t{0});
    if (column == kSizeColumn) {
        std::vector<qlonglong> sizes(rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            sizes[i] = rows[i]->text(column).toLongLong();
        std::stable_sort(places.begin(), places.end(), [&](size_t a, size_t b) {
            return down ? sizes[b] < sizes[a] : sizes[a] < sizes[b];
        });
    } else if (column >= 0) {
        // As the archive stores the names, with backslashes, so that the list
        // sorts as the contents of the archive it makes would. Each key is
        // made once, not once per comparison.
        std::vector<std::string> names(rows.size());
        std::vector<std::u16string> keys(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            QString name = rows[i]->text(column);
            names[i] = name.replace(QLatin1Char('/'), QLatin1Char('\\')).toStdString();
            platform::NameOrderKey(names[i], keys[i]);
        }
        const auto before = [&](size_t a, size_t b) {
            const int byKey = keys[a].compare(keys[b]);
            return byKey != 0 ? byKey < 0 : names[a] < names[b];
        };
        std::stable_sort(places.begin(), places.end(),
                         [&](size_t a, size_t b) { return down ? before(b, a) : before(a, b); });
    }
    for (size_t i = 0; i < places.size(); ++i) {
        if (auto* row = dynamic_cast<PackRow*>(rows[places[i]]))
            row->SetRank(i);
    }
    // QTreeWidget moves the rows with their selection and the current row.
    list.sortItems(0, Qt::AscendingOrder);
    list.header()->setSortIndicator(column, order);
    list.setProperty(kSortColumn, column);
    list.setProperty(kSortOrder, static_cast<int>(order));
    if (list.currentItem() != nullptr)
        list.scrollToItem(list.currentItem());
}

void KeepPackListSorted(QTreeWidget& list) {
    const int column = SortColumnOf(list);
    if (column >= 0)
        SortPackList(list, column, SortOrderOf(list));
}

}  // namespace harvelin
