// ContentsList: the restore tab's report-style list, a view over the
// archive's entries (ContentsModel) that draws only the rows in sight.
#pragma once

#include <QPoint>
#include <QStringList>
#include <QTableView>

#include <functional>
#include <vector>

#include "contents_model.h"

namespace harvelin {

// Takes a dropped file as FileDropList does, reports the same right presses,
// menu key and Delete, and drags its selected rows out as the files its drag
// source makes of them. A click on a column's header sorts by that column,
// then the other way, then back to the archive's order.
class ContentsList : public QTableView {
    Q_OBJECT
  public:
    explicit ContentsList(QWidget* parent);
    ContentsModel& contents() { return m_model; }
    const ContentsModel& contents() const { return m_model; }
    void SetDragSource(std::function<QStringList()> source);
    // Sorts as a click on the header of `column` does; -1 is the archive's order.
    void SortBy(int column, Qt::SortOrder order);
    // The archive's indexes of the selected rows, in the archive's order.
    std::vector<size_t> SelectedEntries() const;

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
    // Rows, not cells, as in a report view: left and right scroll sideways,
    // Home and End go to the first and last row.
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;

  private:
    void HeaderClicked(int column);
    QPoint MenuPointAtCurrentRow();

    ContentsModel m_model;
    std::function<QStringList()> m_dragSource;
};

}  // namespace harvelin
