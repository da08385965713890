#include "layout.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTableView>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <limits>

#include "frm_main.h"
#include "number_text.h"
#include "startup.h"

namespace harvelin {

void WidenToCaption(QAbstractButton& button) {
    const int need = button.sizeHint().width();
    if (need > button.width())
        button.resize(need, button.height());
}

void WidenPanelTo(QLabel& panel, const QString& widest) {
    // A label of the same frame and font says what the panel needs, without
    // touching the panel's own text.
    QLabel probe(widest);
    probe.setFont(panel.font());
    probe.setFrameStyle(panel.frameStyle());
    probe.setLineWidth(panel.lineWidth());
    probe.setMidLineWidth(panel.midLineWidth());
    probe.setMargin(panel.margin());
    probe.setIndent(panel.indent());
    const int need = probe.sizeHint().width();
    if (need > panel.minimumWidth())
        panel.setFixedWidth(need);
}

namespace {

template <typename View>
void WidenColumnOf(View& view, int column, const QString& widest, int giver) {
    // A cell's text keeps the item delegate's margin on either side: the
    // focus frame's and one pixel.
    const int margins =
        2 * (view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1);
    const int need =
        margins + static_cast<int>(std::ceil(QFontMetricsF(view.font()).horizontalAdvance(widest)));
    const int more = need - view.columnWidth(column);
    if (more <= 0)
        return;
    view.setColumnWidth(column, need);
    if (giver >= 0)
        view.setColumnWidth(giver, std::max(0, view.columnWidth(giver) - more));
}

}  // namespace

void WidenColumnTo(QTreeView& view, int column, const QString& widest, int giver) {
    WidenColumnOf(view, column, widest, giver);
}

void WidenColumnTo(QTableView& view, int column, const QString& widest, int giver) {
    WidenColumnOf(view, column, widest, giver);
}

void HeightenToText(QWidget& widget, const QString& text) {
    // A centred line in a box of height h puts the ink at (h - line) / 2 +
    // ascent + its top and bottom; some fonts' ink reaches past their line.
    const QFontMetricsF metrics(widget.font());
    const QRectF ink = metrics.tightBoundingRect(text);
    const qreal line = metrics.height();
    const qreal height = std::max({line, line - 2 * (metrics.ascent() + ink.top()),
                                   2 * (metrics.ascent() + ink.bottom()) - line});
    int more = static_cast<int>(std::ceil(height)) - widget.height();
    if (more <= 0)
        return;
    more += more % 2;  // the same on both sides, so the centre stays
    widget.setGeometry(widget.x(), widget.y() - more / 2, widget.width(), widget.height() + more);
}

void LowerBelowFrameTop(const QGroupBox& frame, std::initializer_list<QWidget*> row) {
    QStyleOptionGroupBox option;
    option.initFrom(&frame);
    option.text = frame.title();
    option.lineWidth = 1;
    option.textAlignment = frame.alignment();
    option.subControls = QStyle::SC_GroupBoxFrame;
    if (!frame.title().isEmpty())
        option.subControls |= QStyle::SC_GroupBoxLabel;
    const int top =
        frame.style()
            ->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, &frame)
            .top();
    int rowTop = std::numeric_limits<int>::max();
    for (const QWidget* widget : row)
        rowTop = std::min(rowTop, widget->y());
    if (rowTop >= top)
        return;
    for (QWidget* widget : row)
        widget->move(widget->x(), widget->y() + top - rowTop);
}

void KeepClearOf(const QWidget& lead, QWidget& box, int gap) {
    // What the lead's text needs, not its design width, which may reach under the box.
    const int left = lead.x() + lead.sizeHint().width() + gap;
    if (left <= box.x())
        return;
    const int right = box.x() + box.width();
    box.setGeometry(left, box.y(), right - left, box.height());
}

void FitToFont(frmMain& window) {
    // Check boxes as wide as their captions.
    for (QAbstractButton* box : {static_cast<QAbstractButton*>(window.chkCipher),
                                 static_cast<QAbstractButton*>(window.chkTime),
                                 static_cast<QAbstractButton*>(window.chkTopMost)})
        WidenToCaption(*box);

    // The password boxes start after what their check box or label needs (the
    // label at the design's 2 pixels), their right edges kept.
    KeepClearOf(*window.chkCipher, *window.txtCipherPass, 0);
    KeepClearOf(*window.lblUnCipherPass, *window.txtUnCipherPass, TwipsToPixels(30));

    // Labels as high as their text; the version text is set by Main.
    for (QLabel* label :
         {window.lblPack_Save, window.lblUnPack, window.lblUnCipherPass, window.lblProgramer})
        HeightenToText(*label, label->text());
    HeightenToText(*window.lblVer, QString::fromStdString(VersionText(kVersionMajor, kVersionMinor,
                                                                      kVersionRevision)));

    // Each frame's first row below its caption and top line.
    LowerBelowFrameTop(*window.fraPack, {window.chkCipher, window.txtCipherPass});
    LowerBelowFrameTop(*window.fraUnPack, {window.lblUnCipherPass, window.txtUnCipherPass});
    LowerBelowFrameTop(*window.fraSetting, {window.chkTopMost});
    LowerBelowFrameTop(*window.fraVer, {window.picIcon, window.lblVer, window.lblProgramer});

    // Status panels as ShowTotalsOf writes them, for up to 999,999 files and
    // a total just short of a terabyte.
    WidenPanelTo(*window.staPanel[0], QString::fromStdString("ﾌｧｲﾙ数:" + FormatGrouped(999999)));
    WidenPanelTo(*window.staPanel[1],
                 QString::fromStdString("合計ｻｲｽﾞ:" + FormatGrouped(999999999999)));

    // Size columns for any size an entry can hold: up to ten digits. On the
    // pack list the file column gives the room, so the folder column keeps its
    // place and its caption stays in view.
    const QString widestSize = QStringLiteral("9999999999");
    WidenColumnTo(*window.lvwPack, 1, widestSize, 0);
    WidenColumnTo(*window.lvwUnPack, 1, widestSize);
}

}  // namespace harvelin
