#include "cell_tips.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

namespace harvelin {

namespace {

class CellTips : public QObject {
  public:
    explicit CellTips(QAbstractItemView& view)
        : QObject(&view), m_view(view), m_viewport(view.viewport()) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Compared by the pointer kept: the viewport's last events come while
        // the view is being destroyed, when it must not be called.
        if (watched != m_viewport || event->type() != QEvent::ToolTip)
            return false;
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = m_view.indexAt(help->pos());
        const QString text = index.isValid() ? index.data(Qt::DisplayRole).toString() : QString();
        const QRect cell = m_view.visualRect(index);
        // The delegate keeps a focus frame's margin and a pixel on either side.
        const int margins =
            2 * (m_view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &m_view) + 1);
        if (text.isEmpty() ||
            QFontMetrics(m_view.font()).horizontalAdvance(text) + margins <= cell.width()) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        QToolTip::showText(help->globalPos(), text, m_view.viewport(), cell);
        return true;
    }

  private:
    QAbstractItemView& m_view;
    const QObject* m_viewport;
};

}  // namespace

void ShowCutCellsInTooltips(QAbstractItemView& view) {
    view.viewport()->installEventFilter(new CellTips(view));
}

}  // namespace harvelin
