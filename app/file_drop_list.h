// FileDropList: the report-style list of both tabs of the main window.
#pragma once

#include <QPoint>
#include <QStringList>
#include <QTreeWidget>

#include <functional>

class QDropEvent;
class QMimeData;

namespace harvelin {

// The local paths of a drop, or false when anything in it is not a local file.
bool DroppedLocalPaths(const QMimeData* mime, QStringList* paths);
// Accepts a drop of local files as a copy, else ignores it; true when accepted.
bool AcceptDropAsCopy(QDropEvent* event);
// Drags `files` out of `source` as local file URLs, copied; none is no drag.
void OfferDraggedFiles(QWidget& source, const QStringList& files);

// A report-style list that takes files dropped from a file manager (local
// file URLs only) and reports right-button presses, the menu key (or
// Shift+F10) with the point of the current item, and Delete. Given a drag
// source, its selected rows can be dragged out as the files that source
// makes of them.
class FileDropList : public QTreeWidget {
    Q_OBJECT
  public:
    explicit FileDropList(QWidget* parent);
    // Called as a drag of the selected rows starts; the files it returns are
    // offered as local file URLs, none means no drag.
    void SetDragSource(std::function<QStringList()> source);

  signals:
    void filesDropped(const QStringList& paths);
    void rightPressed(const QPoint& globalPos);
    void menuKeyPressed(const QPoint& globalPos);
    void deletePressed();

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

  private:
    QPoint MenuPointAtCurrentItem();
    std::function<QStringList()> m_dragSource;
};

}  // namespace harvelin
