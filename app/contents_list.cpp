#include "contents_list.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>
#include <utility>

#include "file_drop_list.h"

namespace harvelin {

ContentsList::ContentsList(QWidget* parent) : QTableView(parent), m_model(this) {
    setModel(&m_model);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    // A report view: whole rows, no grid, no row numbers, Tab leaves the list.
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setShowGrid(false);
    setWordWrap(false);
    setTabKeyNavigation(false);
    setCornerButtonEnabled(false);
    // Never shown without row numbers, but assistive technology lists it.
    if (auto* corner = findChild<QAbstractButton*>())
        corner->setAccessibleName(QStringLiteral("すべて選択"));
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    // Every row as high as the first: the view never measures the others.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    connect(&m_model, &QAbstractItemModel::modelReset, this, [this] {
        if (m_model.rowCount() > 0)
            verticalHeader()->setDefaultSectionSize(sizeHintForRow(0));
    });
    QHeaderView* header = horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(false);
    header->setStretchLastSection(true);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    connect(header, &QHeaderView::sectionClicked, this,
            [this](int column) { HeaderClicked(column); });
}

void ContentsList::SetDragSource(std::function<QStringList()> source) {
    m_dragSource = std::move(source);
    setDragEnabled(m_dragSource != nullptr);
    setDragDropMode(m_dragSource ? QAbstractItemView::DragDrop : QAbstractItemView::DropOnly);
}

void ContentsList::HeaderClicked(int column) {
    // Up, down, then the archive's order again.
    if (m_model.sortColumn() != column)
        SortBy(column, Qt::AscendingOrder);
    else if (m_model.sortOrder() == Qt::AscendingOrder)
        SortBy(column, Qt::DescendingOrder);
    else
        SortBy(-1, Qt::AscendingOrder);
}

void ContentsList::SortBy(int column, Qt::SortOrder order) {
    m_model.sort(column, order);
    horizontalHeader()->setSortIndicator(m_model.sortColumn(), m_model.sortOrder());
    if (currentIndex().isValid())
        scrollTo(currentIndex());
}

std::vector<size_t> ContentsList::SelectedEntries() const {
    std::vector<size_t> entries;
    if (selectionModel() == nullptr)
        return entries;
    // By ranges, so that a selection of every row costs no index per row.
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            entries.push_back(m_model.EntryAt(row));
    }
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    return entries;
}

// The list's own rows dropped back on it are not a drop from a file manager.
void ContentsList::dragEnterEvent(QDragEnterEvent* event) {
    if (event->source() == this)
        event->ignore();
    else
        AcceptDropAsCopy(event);
}

void ContentsList::dragMoveEvent(QDragMoveEvent* event) {
    if (event->source() == this)
        event->ignore();
    else
        AcceptDropAsCopy(event);
}

void ContentsList::dropEvent(QDropEvent* event) {
    if (event->source() == this || !AcceptDropAsCopy(event)) {
        event->ignore();
        return;
    }
    QStringList paths;
    DroppedLocalPaths(event->mimeData(), &paths);
    emit filesDropped(paths);
}

QPoint ContentsList::MenuPointAtCurrentRow() {
    // Half a row in from the top-left corner of the current row: on the
    // row, as a right click on it would be.
    QPoint at(0, 0);
    const QModelIndex current = currentIndex();
    if (current.isValid()) {
        scrollTo(current);
        const QRect cell = visualRect(current.siblingAtColumn(0));
        if (cell.isValid())
            at = cell.topLeft() + QPoint(cell.height() / 2, cell.height() / 2);
    }
    return viewport()->mapToGlobal(at);
}

void ContentsList::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() == QContextMenuEvent::Keyboard) {
        event->accept();
        emit menuKeyPressed(MenuPointAtCurrentRow());
        return;
    }
    QTableView::contextMenuEvent(event);
}

void ContentsList::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
        (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        event->accept();
        emit menuKeyPressed(MenuPointAtCurrentRow());
        return;
    }
    if (event->key() == Qt::Key_Delete && modifiers == Qt::NoModifier) {
        event->accept();
        emit deletePressed();
        return;
    }
    QTableView::keyPressEvent(event);
}

QModelIndex ContentsList::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
    if (cursorAction == MoveLeft || cursorAction == MoveRight) {
        QScrollBar* bar = horizontalScrollBar();
        bar->triggerAction(cursorAction == MoveLeft ? QAbstractSlider::SliderSingleStepSub
                                                    : QAbstractSlider::SliderSingleStepAdd);
        return currentIndex();
    }
    // Home and End go to the first and last row, not to a row's first and last cell.
    if (cursorAction == MoveHome || cursorAction == MoveEnd)
        modifiers |= Qt::ControlModifier;
    const QModelIndex moved = QTableView::moveCursor(cursorAction, modifiers);
    return moved.isValid() ? moved.siblingAtColumn(0) : moved;
}

void ContentsList::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        // The selection stays as it is; a right press changes nothing.
        emit rightPressed(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void ContentsList::startDrag(Qt::DropActions) {
    if (m_dragSource)
        OfferDraggedFiles(*this, m_dragSource());
}

}  // namespace harvelin
