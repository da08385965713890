// Every caption, number and label of the windows shows whole with the font in
// use: CTest runs this once per screen scale, 1, 1.5 and 2 (96, 144 and 192
// dpi), with the default font and with a Japanese desktop's.
#include <QCheckBox>
#include <QFile>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <QtMath>

#include "app_test_support.h"
#include "archive_format.h"
#include "frm_msg.h"
#include "number_text.h"
#include "startup.h"

using namespace harvelin;
using namespace harvelin::apptest;

namespace {

// The text a mnemonic caption shows: "&A" shows as an underlined A.
QString Shown(const QString& caption) {
    QString shown;
    for (int i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&') && i + 1 < caption.size())
            ++i;
        shown += caption[i];
    }
    return shown;
}

QString Describe(const QWidget& widget) {
    return widget.objectName().isEmpty() ? QString::fromLatin1(widget.metaObject()->className())
                                         : widget.objectName();
}

// The contents area of a frame: inside its lines and below its caption.
QRect FrameContents(const QGroupBox& frame) {
    QStyleOptionGroupBox option;
    option.initFrom(&frame);
    option.text = frame.title();
    option.lineWidth = 1;
    option.textAlignment = frame.alignment();
    option.subControls = QStyle::SC_GroupBoxFrame;
    if (!frame.title().isEmpty())
        option.subControls |= QStyle::SC_GroupBoxLabel;
    return frame.style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents,
                                         &frame);
}

// Checks texts against the rectangles the style lays them out in, and
// against everything that could cover or cut them on the way to the window.
class TextCheck {
  public:
    // `area` is the style's rectangle for the text in `widget`'s coordinates.
    void Text(const QWidget& widget, const QString& what, const QString& caption, QRectF area,
              Qt::Alignment align) {
        const QString text = Shown(caption);
        if (text.isEmpty())
            return;
        const QFontMetricsF metrics(widget.font());
        const qreal width = metrics.horizontalAdvance(text);
        const QString name = Describe(widget) + QLatin1Char(' ') + what + " \"" + text + "\"";
        if (width > area.width() + 0.01) {
            faults
                << QStringLiteral("%1 needs %2 px, has %3").arg(name).arg(width).arg(area.width());
        }
        // One line, aligned as the style aligns it; its height is the glyphs' ink.
        qreal left = area.left();
        if (align & Qt::AlignRight)
            left = area.left() + area.width() - width;
        else if (align & Qt::AlignHCenter)
            left = area.left() + (area.width() - width) / 2;
        const QRectF ink = metrics.tightBoundingRect(text);
        const qreal baseline =
            area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();
        QRectF placed(left, baseline + ink.top(), width, ink.height());
        // An edge less than half a screen pixel over only shades that pixel.
        const qreal slack = 0.5 / widget.devicePixelRatioF();
        placed.adjust(0, slack, 0, -slack);
        Unhidden(widget, name, placed);
    }

    // Every visible control of `root`'s window below `root`.
    void Controls(const QWidget& root) {
        for (const QWidget* widget : root.findChildren<QWidget*>()) {
            if (!widget->isVisible() || widget->window() != root.window())
                continue;
            Control(*widget);
        }
    }

    QStringList faults;

  private:
    void Control(const QWidget& widget) {
        QStyle* style = widget.style();
        if (auto* label = qobject_cast<const QLabel*>(&widget)) {
            QRectF area = label->contentsRect().marginsRemoved(
                QMargins(label->margin(), label->margin(), label->margin(), label->margin()));
            // As QLabel indents a framed text that has no indent of its own.
            int indent = label->indent();
            if (indent < 0 && label->frameWidth() > 0)
                indent =
                    label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - label->margin();
            if (indent > 0 && (label->alignment() & Qt::AlignLeft))
                area.setLeft(area.left() + indent);
            if (indent > 0 && (label->alignment() & Qt::AlignRight))
                area.setRight(area.right() - indent);
            Text(widget, "text", label->text(), area, label->alignment());
        } else if (auto* box = qobject_cast<const QCheckBox*>(&widget)) {
            QStyleOptionButton option;
            option.initFrom(box);
            option.text = box->text();
            Text(widget, "caption", box->text(),
                 style->subElementRect(QStyle::SE_CheckBoxContents, &option, box),
                 Qt::AlignLeft | Qt::AlignVCenter);
        } else if (auto* button = qobject_cast<const QPushButton*>(&widget)) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            Text(widget, "caption", button->text(),
                 style->subElementRect(QStyle::SE_PushButtonContents, &option, button),
                 Qt::AlignCenter);
        } else if (auto* frame = qobject_cast<const QGroupBox*>(&widget)) {
            QStyleOptionGroupBox option;
            option.initFrom(frame);
            option.text = frame->title();
            option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
            Text(widget, "caption", frame->title(),
                 style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel,
                                       frame),
                 Qt::AlignCenter);
            // Nothing inside reaches the caption or the frame's lines.
            const QRect contents = FrameContents(*frame);
            for (const QWidget* child : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (child->isVisible() && !contents.contains(child->geometry())) {
                    faults << QStringLiteral("%1 at (%2, %3 %4x%5) reaches outside %6's contents")
                                  .arg(Describe(*child))
                                  .arg(child->x())
                                  .arg(child->y())
                                  .arg(child->width())
                                  .arg(child->height())
                                  .arg(Describe(*frame));
                }
            }
        } else if (auto* tabs = qobject_cast<const QTabBar*>(&widget)) {
            for (int i = 0; i < tabs->count(); ++i) {
                QStyleOptionTab option;
                option.initFrom(tabs);
                option.shape = tabs->shape();
                option.text = tabs->tabText(i);
                option.rect = tabs->tabRect(i);
                Text(widget, "tab", tabs->tabText(i),
                     style->subElementRect(QStyle::SE_TabBarTabText, &option, tabs),
                     Qt::AlignCenter);
            }
        } else if (auto* list = qobject_cast<const QTreeView*>(&widget)) {
            ListColumns(*list, *list->header());
        } else if (auto* table = qobject_cast<const QTableView*>(&widget)) {
            ListColumns(*table, *table->horizontalHeader());
        } else if (auto* edit = qobject_cast<const QLineEdit*>(&widget)) {
            // A text box scrolls a long text sideways, but its line must fit its height.
            QStyleOptionFrame option;
            option.initFrom(edit);
            option.lineWidth = edit->hasFrame()
                                   ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
                                   : 0;
            const QRect area = style->subElementRect(QStyle::SE_LineEditContents, &option, edit);
            if (QFontMetricsF(edit->font()).height() > area.height() + 0.01)
                faults << Describe(widget) + " is lower than a line of its font";
        }
    }

    // The header captions, and every size on the list's rows.
    void ListColumns(const QAbstractItemView& list, const QHeaderView& header) {
        const QAbstractItemModel& model = *list.model();
        for (int column = 0; column < model.columnCount(); ++column) {
            QStyleOptionHeader option;
            option.initFrom(&header);
            option.section = column;
            option.text = model.headerData(column, Qt::Horizontal).toString();
            option.rect = QRect(header.sectionViewportPosition(column), 0,
                                header.sectionSize(column), header.height());
            const auto align = Qt::Alignment(
                model.headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).toInt());
            option.textAlignment = align;
            Text(header, QStringLiteral("column %1").arg(column), option.text,
                 header.style()->subElementRect(QStyle::SE_HeaderLabel, &option, &header), align);
        }
        QWidget& viewport = *list.viewport();
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex size = model.index(row, 1);
            QStyleOptionViewItem option;
            option.initFrom(&viewport);
            option.font = list.font();
            option.fontMetrics = QFontMetrics(list.font());
            option.features = QStyleOptionViewItem::HasDisplay;
            option.text = size.data().toString();
            option.displayAlignment = Qt::Alignment(size.data(Qt::TextAlignmentRole).toInt());
            option.rect = list.visualRect(size);
            option.rect.setLeft(header.sectionViewportPosition(1));
            option.rect.setWidth(header.sectionSize(1));
            Text(viewport, QStringLiteral("size on row %1").arg(row + 1), option.text,
                 list.style()->subElementRect(QStyle::SE_ItemViewItemText, &option, &list),
                 option.displayAlignment);
        }
    }

    // Nothing cuts or covers `ink`: not its own widget's edges, not an
    // enclosing widget's (a frame's contents, a list's viewport), not a
    // control painted over it or over an enclosing one.
    void Unhidden(const QWidget& widget, const QString& name, QRectF ink) {
        const QWidget* level = &widget;
        const auto where = [](const QRectF& r) {
            return QStringLiteral("(%1, %2 %3x%4)")
                .arg(r.x())
                .arg(r.y())
                .arg(r.width())
                .arg(r.height());
        };
        if (!QRectF(widget.rect()).contains(ink)) {
            faults << name + " at " + where(ink) + " is cut by its own edges " +
                          where(widget.rect());
            return;
        }
        while (!level->isWindow()) {
            const QWidget* parent = level->parentWidget();
            ink.translate(level->pos());
            const auto* frame = qobject_cast<const QGroupBox*>(parent);
            const QRectF open = frame != nullptr ? QRectF(FrameContents(*frame)) : parent->rect();
            if (!open.contains(ink)) {
                faults << name + " at " + where(ink) + " is cut by " + Describe(*parent) + " " +
                              where(open);
                return;
            }
            // Children paint in order: only those after this one paint over it.
            const QObjectList& order = parent->children();
            for (qsizetype i = order.indexOf(level) + 1; i < order.size(); ++i) {
                const auto* sibling = qobject_cast<const QWidget*>(order[i]);
                if (sibling != nullptr && sibling->isVisible() && !sibling->isWindow() &&
                    QRectF(sibling->geometry()).intersects(ink)) {
                    faults << name + " at " + where(ink) + " is covered by " + Describe(*sibling) +
                                  " " + where(sibling->geometry());
                    return;
                }
            }
            level = parent;
        }
    }
};

}  // namespace

class TextFitTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        QVERIFY(InstallJapaneseTranslation(*QCoreApplication::instance()));
        m_window = m_box.Start();
        qInfo("scale %g, font %s", m_window->devicePixelRatioF(),
              qPrintable(QFontInfo(m_window->font()).family()));
        // A 1 GiB file and the largest one an archive holds, as sparse files.
        for (const auto& [name, size] : {std::pair{"1GiB.bin", int64_t{1} << 30},
                                         std::pair{"largest.bin", int64_t{2147483647}}}) {
            QFile file(m_box.path(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
        }
        DropFiles(*m_window->lvwPack, {m_box.path("1GiB.bin"), m_box.path("largest.bin")});
        QCOMPARE(m_window->lvwPack->topLevelItemCount(), 2);
        // An enciphered archive whose directory lists the same two sizes:
        // the contents list reads only the directory.
        m_box.Write("a", "x");
        m_box.Write("b", "y");
        const std::string archive = m_box.spath("big.pac");
        QVERIFY(
            WriteTestArchive({m_box.spath() + "/", m_box.spath() + "/"}, {"a", "b"}, archive, 1));
        QByteArray bytes = ReadAll(QString::fromStdString(archive));
        const int first = kArchiveHeaderSize + 2 + 1;  // the Size of entry "a"
        for (const auto& [at, size] :
             {std::pair{first, 1u << 30}, std::pair{first + 35, 0x7FFFFFFFu}}) {
            for (int i = 0; i < 4; ++i)
                bytes[at + i] = static_cast<char>(size >> (8 * i));
        }
        const QString patched = m_box.Write("big.pac", bytes);
        DropFiles(*m_window->lvwUnPack, {patched});
        QCOMPARE(Rows(*m_window->lvwUnPack), QStringList({"a|1073741824", "b|2147483647"}));
        QVERIFY(!m_window->txtUnCipherPass->isHidden());
    }
    void cleanupTestCase() { m_window.reset(); }

    void everyTextShowsWhole_data() {
        QTest::addColumn<int>("tab");
        QTest::newRow("結合") << 0;
        QTest::newRow("復元") << 1;
        QTest::newRow("その他") << 2;
    }
    void everyTextShowsWhole() {
        QFETCH(int, tab);
        m_window->SSTab1->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        TextCheck check;
        check.Controls(*m_window);
        QVERIFY2(check.faults.isEmpty(), qPrintable(check.faults.join(QLatin1Char('\n'))));
    }

    // The status bar with the largest totals it makes room for.
    void largestTotalsShowWhole() {
        m_window->SSTab1->setCurrentIndex(0);
        m_window->ShowPackTotals();
        QCOMPARE(PanelText(*m_window, 2), QStringLiteral("合計ｻｲｽﾞ:3,221,225,471"));
        m_window->staPanel[0]->setText(QString::fromStdString("ﾌｧｲﾙ数:" + FormatGrouped(999999)));
        m_window->staPanel[1]->setText(
            QString::fromStdString("合計ｻｲｽﾞ:" + FormatGrouped(999999999999)));
        QCoreApplication::processEvents();
        TextCheck check;
        check.Controls(*m_window->statusBar());
        m_window->ShowPackTotals();
        QVERIFY2(check.faults.isEmpty(), qPrintable(check.faults.join(QLatin1Char('\n'))));
        // The progress bar still lies over the third panel, which keeps its minimum.
        QVERIFY(m_window->staPanel[2]->width() >= 96);
        const QRect panel(m_window->staPanel[2]->mapTo(m_window.get(), QPoint()),
                          m_window->staPanel[2]->size());
        QCOMPARE(m_window->prgProgress->geometry().left(), panel.left() + 2);
        QCOMPARE(m_window->prgProgress->geometry().width(), panel.width() - 3);
    }

    void overwriteDialogShowsWhole() {
        frmMsg dialog(m_window.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        TextCheck check;
        check.Controls(dialog);
        QVERIFY2(check.faults.isEmpty(), qPrintable(check.faults.join(QLatin1Char('\n'))));
    }

    // Each item shows its caption; a separator is a bare line, nothing drawn beside it.
    void menuShowsItsItemsAndPlainSeparators() {
        QStringList faults;
        int separators = 0;
        RightPressWithMenu(*m_window, [&](QMenu& menu) {
            const QImage image = menu.grab().toImage();
            const qreal ratio = image.devicePixelRatio();
            for (QAction* action : menu.actions()) {
                const QRect geometry = menu.actionGeometry(action);
                if (!action->isSeparator()) {
                    if (QFontMetricsF(menu.font()).horizontalAdvance(Shown(action->text())) >
                        geometry.width())
                        faults << action->objectName() + " is wider than its item";
                    continue;
                }
                ++separators;
                // Only the line's own rows draw anything: a row whose middle
                // is background is background from end to end.
                // Inside the menu's frame, which runs down both sides.
                const QRect inside = geometry.adjusted(2, 0, -2, 0);
                const QRect pixels(qCeil(inside.left() * ratio), qCeil(inside.top() * ratio),
                                   qFloor(inside.width() * ratio), qFloor(inside.height() * ratio));
                // The background as the item above shows it at its right end.
                const QRgb background = image.pixel(pixels.right(), pixels.top() - 1);
                for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
                    if (image.pixel(pixels.center().x(), y) != background)
                        continue;
                    for (int x = pixels.left(); x <= pixels.right(); ++x) {
                        if (image.pixel(x, y) != background) {
                            faults << QStringLiteral("%1 draws something at (%2, %3)")
                                          .arg(action->objectName())
                                          .arg(x / ratio)
                                          .arg(y / ratio);
                            y = pixels.bottom();
                            break;
                        }
                    }
                }
            }
            menu.close();
        });
        QCOMPARE(separators, 2);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

  private:
    Sandbox m_box;
    std::unique_ptr<frmMain> m_window;
};

QTEST_MAIN(TextFitTest)
#include "text_fit_test.moc"
