/*
 * Serves the archive's entries to a view as rows of name and size, in the archive's order or
 * sorted. A row is turned into an entry number through m_order, which sort replaces and SetTable
 * empties, while the table itself is not rearranged. An empty m_order means that row and entry
 * number are the same. Sorting also moves the persistent indexes, so what the view has selected
 * stays on the same entries.
 */
#include "contents_model.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace harvelin {

ContentsModel::ContentsModel(QObject* parent) : QAbstractTableModel(parent) {}

void ContentsModel::SetTable(EntryTable table) {
    beginResetModel();
    m_table = std::move(table);
    // The old permutation numbers the old table's entries, so it goes within the same reset.
    // Assigning a new vector also gives its memory back, which clear would not promise.
    m_order = std::vector<uint32_t>();
    m_sortColumn = -1;
    m_sortOrder = Qt::AscendingOrder;
    endResetModel();
}

int ContentsModel::RowOf(size_t entry) const {
    // Unsorted, the entry number is returned as it is, without a check against the table. Sorted,
    // the search is linear and an unknown entry gives -1.
    if (m_order.empty())
        return static_cast<int>(entry);
    const auto at = std::find(m_order.begin(), m_order.end(), static_cast<uint32_t>(entry));
    return at == m_order.end() ? -1 : static_cast<int>(at - m_order.begin());
}

int64_t ContentsModel::TotalSize() const {
    int64_t total = 0;
    for (size_t i = 0; i < m_table.size(); ++i)
        total += m_table[i].size;
    return total;
}

std::vector<uint32_t> ContentsModel::SortedOrder(int column, Qt::SortOrder order) const {
    const size_t count = m_table.size();
    std::vector<uint32_t> rows(count);
    // Starting from the archive's order lets the stable sorts below keep it among equals.
    std::iota(rows.begin(), rows.end(), 0u);
    const bool down = order == Qt::DescendingOrder;
    if (column == kSizeColumn) {
        std::stable_sort(rows.begin(), rows.end(), [&](uint32_t a, uint32_t b) {
            const int32_t x = m_table[a].size;
            const int32_t y = m_table[b].size;
            // Descending swaps the operands instead of reversing the sorted rows, so ties stay in
            // the archive's order: sizes 5, 9, 5 give entries 1, 0, 2.
            return down ? y < x : x < y;
        });
        return rows;
    }
    // Each name's key made once into one arena, not once per comparison.
    std::u16string keys;
    // One more than the entries, so the last key has an end as well: keys of 2 and 1 units give
    // starts 0, 2, 3, and key 1 is the one unit at 2.
    std::vector<size_t> starts(count + 1);
    std::string name;
    std::u16string key;
    for (size_t i = 0; i < count; ++i) {
        name.assign(m_table.name(i));
        platform::NameOrderKey(name, key);
        starts[i] = keys.size();
        keys += key;
    }
    starts[count] = keys.size();
    const auto keyOf = [&](uint32_t i) {
        // A view into the arena, valid because keys no longer grows once the sort begins.
        return std::u16string_view(keys).substr(starts[i], starts[i + 1] - starts[i]);
    };
    const auto before = [&](uint32_t a, uint32_t b) {
        const int byKey = keyOf(a).compare(keyOf(b));
        if (byKey != 0)
            return byKey < 0;
        // Different names can share a key; their bytes then decide, so only identical names fall
        // back on the archive's order.
        return m_table.name(a) < m_table.name(b);
    };
    std::stable_sort(rows.begin(), rows.end(),
                     [&](uint32_t a, uint32_t b) { return down ? before(b, a) : before(a, b); });
    return rows;
}

void ContentsModel::sort(int column, Qt::SortOrder order) {
    if (column < -1 || column >= kColumns)
        return;
    // Worked out before the layout change is announced, while the model is still whole in its old
    // order. Column -1 yields the empty permutation.
    std::vector<uint32_t> sorted =
        column < 0 ? std::vector<uint32_t>() : SortedOrder(column, order);
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<uint32_t> entries;
    entries.reserve(static_cast<size_t>(before.size()));
    // Read through the old m_order, so this loop has to run before the new order is moved in.
    for (const QModelIndex& index : before)
        entries.push_back(static_cast<uint32_t>(EntryAt(index.row())));
    m_order = std::move(sorted);
    m_sortColumn = column;
    m_sortOrder = order;
    if (!before.isEmpty()) {
        // Each entry's new row, for the rows the view keeps (selected, current).
        std::vector<uint32_t> rowOf;
        // The inverse of m_order: an order of 2, 0, 1 gives rowOf 1, 2, 0, so entry 0 is now on
        // row 1. One pass here saves a search for each index kept.
        if (!m_order.empty()) {
            rowOf.resize(m_order.size());
            for (size_t row = 0; row < m_order.size(); ++row)
                rowOf[m_order[row]] = static_cast<uint32_t>(row);
        }
        QModelIndexList after;
        after.reserve(before.size());
        for (qsizetype i = 0; i < before.size(); ++i) {
            const uint32_t entry = entries[static_cast<size_t>(i)];
            // Without a permutation the entry number is the row again.
            const int row = static_cast<int>(rowOf.empty() ? entry : rowOf[entry]);
            after.push_back(index(row, before[i].column()));
        }
        // The two lists are matched by position, so after has to hold one index for each in
        // before, in the same order.
        changePersistentIndexList(before, after);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int ContentsModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a table have no rows beneath them.
    return parent.isValid() ? 0 : static_cast<int>(m_table.size());
}

int ContentsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant ContentsModel::data(const QModelIndex& index, int role) const {
    // Checked before EntryAt, which indexes m_order without a check of its own.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const size_t entry = EntryAt(index.row());
    switch (role) {
        case Qt::DisplayRole:
            if (index.column() == kNameColumn) {
                const std::string_view name = m_table.name(entry);
                // The length is passed along because a string_view does not promise a terminating
                // zero.
                return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
            }
            return QString::number(m_table[entry].size);
        case Qt::TextAlignmentRole:
            if (index.column() == kSizeColumn)
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        default:
            return {};
    }
}

QVariant ContentsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole) {
        if (section == kNameColumn)
            return QStringLiteral("ファイル");
        if (section == kSizeColumn)
            return QStringLiteral("サイズ");
    }
    if (role == Qt::TextAlignmentRole && section == kSizeColumn)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags ContentsModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled |
           Qt::ItemNeverHasChildren;
}

}  // namespace harvelin
