// A tab page of frmMain, placing its controls as the design gives them and
// growing them with the window.
#pragma once

#include <QTabWidget>
#include <QWidget>

#include <algorithm>
#include <vector>

#include "layout.h"

namespace harvelin {

// The tip of both password boxes.
const char* const kPassTip = "初期状態（未入力）だとデフォルトのパスワードになります";

// The design's size of the tab control; what the window has beyond it goes
// to the lists.
const QSize kDesignTabs = TwipsSize(5655, 5535);

// How a placed control follows a window larger than the design's.
enum class Grow {
    None,      // stays where the design puts it
    Both,      // a list: grows right and down
    Down,      // an option frame: keeps its size below the list
    DownRight  // a command button: keeps its size at the bottom right
};

// Tab pages place their controls in the tab control's coordinates, tab row
// included, as the design gives them; the page itself starts below the row.
class TabPage : public QWidget {
  public:
    TabPage(QTabWidget* tabs) : m_tabs(tabs) {}
    template <typename W>
    W* Place(W* widget, QRect rect, Grow grow = Grow::None) {
        widget->setParent(this);
        m_placed.push_back({widget, rect, grow});
        widget->setGeometry(rect);
        return widget;
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        Arrange();
    }
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        Arrange();
    }

  private:
    struct Placed {
        QWidget* widget;
        QRect rect;
        Grow grow;
    };
    void Arrange() {
        const QPoint offset = mapTo(m_tabs, QPoint(0, 0));
        const int wider = std::max(0, m_tabs->width() - kDesignTabs.width());
        const int taller = std::max(0, m_tabs->height() - kDesignTabs.height());
        for (const Placed& placed : m_placed) {
            QRect rect = placed.rect.translated(-offset);
            switch (placed.grow) {
                case Grow::None:
                    break;
                case Grow::Both:
                    rect.adjust(0, 0, wider, taller);
                    break;
                case Grow::Down:
                    rect.translate(0, taller);
                    break;
                case Grow::DownRight:
                    rect.translate(wider, taller);
                    break;
            }
            placed.widget->setGeometry(rect);
        }
    }
    QTabWidget* m_tabs;
    std::vector<Placed> m_placed;
};

}  // namespace harvelin
