#include "file_drop_list.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include <functional>
#include <utility>

namespace harvelin {

bool DroppedLocalPaths(const QMimeData* mime, QStringList* paths) {
    if (mime == nullptr || !mime->hasUrls())
        return false;
    const QList<QUrl> urls = mime->urls();
    if (urls.isEmpty())
        return false;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            return false;
        if (paths != nullptr)
            paths->push_back(url.toLocalFile());
    }
    return true;
}

// The lists only read what is dropped, so a drop is taken as a copy: accepting
// a proposed move would tell the file manager to delete the originals.
bool AcceptDropAsCopy(QDropEvent* event) {
    if (!(event->possibleActions() & Qt::CopyAction) ||
        !DroppedLocalPaths(event->mimeData(), nullptr)) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

FileDropList::FileDropList(QWidget* parent) : QTreeWidget(parent) {
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSortingEnabled(false);
    setAllColumnsShowFocus(true);
}

void FileDropList::SetDragSource(std::function<QStringList()> source) {
    m_dragSource = std::move(source);
    setDragEnabled(m_dragSource != nullptr);
    setDragDropMode(m_dragSource ? QAbstractItemView::DragDrop : QAbstractItemView::DropOnly);
}

// The list's own rows dropped back on it are not a drop from a file manager.
void FileDropList::dragEnterEvent(QDragEnterEvent* event) {
    if (event->source() == this)
        event->ignore();
    else
        AcceptDropAsCopy(event);
}

void FileDropList::dragMoveEvent(QDragMoveEvent* event) {
    if (event->source() == this)
        event->ignore();
    else
        AcceptDropAsCopy(event);
}

void FileDropList::dropEvent(QDropEvent* event) {
    if (event->source() == this) {
        event->ignore();
        return;
    }
    if (!AcceptDropAsCopy(event))
        return;
    QStringList paths;
    DroppedLocalPaths(event->mimeData(), &paths);
    emit filesDropped(paths);
}

QPoint FileDropList::MenuPointAtCurrentItem() {
    // Half a row in from the top-left corner of the current row's first
    // cell: on the item, as a right click on it would be.
    QPoint at(0, 0);
    if (QTreeWidgetItem* item = currentItem()) {
        scrollToItem(item);
        const QRect cell = visualItemRect(item);
        if (cell.isValid())
            at = cell.topLeft() + QPoint(cell.height() / 2, cell.height() / 2);
    }
    return viewport()->mapToGlobal(at);
}

void FileDropList::contextMenuEvent(QContextMenuEvent* event) {
    // The X server's menu key comes as a context menu request at the mouse
    // pointer; a right press has already opened the menu by itself.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        event->accept();
        emit menuKeyPressed(MenuPointAtCurrentItem());
        return;
    }
    QTreeWidget::contextMenuEvent(event);
}

void FileDropList::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
        (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        event->accept();
        emit menuKeyPressed(MenuPointAtCurrentItem());
        return;
    }
    if (event->key() == Qt::Key_Delete && modifiers == Qt::NoModifier) {
        event->accept();
        emit deletePressed();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void FileDropList::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        // The menu works on the selection as it is; a right press changes nothing.
        emit rightPressed(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void FileDropList::startDrag(Qt::DropActions) {
    if (m_dragSource)
        OfferDraggedFiles(*this, m_dragSource());
}

void OfferDraggedFiles(QWidget& source, const QStringList& files) {
    if (files.isEmpty())
        return;
    QList<QUrl> urls;
    for (const QString& file : files)
        urls.push_back(QUrl::fromLocalFile(file));
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    auto* drag = new QDrag(&source);
    drag->setMimeData(mime);
    // Copied: the files stay where they are until the program ends.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

}  // namespace harvelin
