// frmMain's pack tab: its controls, the pack list, its menu, the options and
// the pack command.
#include "frm_main.h"

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cell_tips.h"
#include "commands/drop_command.h"
#include "commands/pack_command.h"
#include "commands/window_pack.h"
#include "file_dialogs.h"
#include "frm_main_parts.h"
#include "layout.h"
#include "messages.h"
#include "options.h"
#include "pack_order.h"
#include "platform/platform.h"
#include "shell_utils.h"
#include "tab_page.h"

namespace harvelin {

namespace {

// What the box promises, and what it does not.
const char* const kCipherTip =
    "この形式の暗号化（累積和による変換）です。"
    "内容を一見では読めなくしますが、強い暗号ではありません。\n"
    "パスワードの確認値は違うパスワードを断るためのもので、暗号を強くはしません。\n"
    "守るべきデータは gpg や age などの強い暗号で保護してください。";

// The pack list's rows as a drop adds them: the name, the size and the base
// folder, numbered after the rows already there.
class PackRows : public DropTarget {
  public:
    explicit PackRows(QTreeWidget& list) : m_list(list), m_next(NextAddedNumber(list)) {}
    // DropOntoPackList hands over the rows through this call. The three columns are the list's
    // only record of an entry: cmdPack_Click rebuilds each path from columns 2 and 0, and
    // RunInBackground reads the size back from column 1, so that text must start with plain
    // digits.
    void Add(std::string_view folder, std::string_view name, int64_t size) override {
        auto* item = new PackRow(m_list, m_next++);
        item->setText(0, Q(std::string(name)));
        item->setText(1, Q(std::to_string(size)));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(2, Q(std::string(folder)));
    }

  private:
    QTreeWidget& m_list;
    uint64_t m_next;
};

}  // namespace

// ---- Pack tab ----

// The pack list and its options.
QWidget* frmMain::BuildPackTab() {
    // Only builds and places the controls; nothing reacts to them until ConnectPackTab has run.
    // The list, the frame and the pack button are placed on the page with a rule for growing,
    // while the frame's own controls have fixed positions relative to the frame.
    auto* packPage = new TabPage(SSTab1);
    packPage->setObjectName(QStringLiteral("SSTab1_Pack"));
    lvwPack = packPage->Place(Named(new FileDropList(nullptr), "lvwPack"),
                              Twips(120, 405, 5415, 3135), Grow::Both);
    // Lets several rows be selected at once, which the menu's select all, invert and unregister
    // depend on.
    lvwPack->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvwPack->setHeaderLabels(
        {QStringLiteral("ファイル"), QStringLiteral("サイズ"), QStringLiteral("フォルダ")});
    lvwPack->setColumnWidth(0, TwipsToPixels(3500));
    lvwPack->setColumnWidth(1, TwipsToPixels(1000));
    lvwPack->setColumnWidth(2, TwipsToPixels(3000));
    lvwPack->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    ShowCutCellsInTooltips(*lvwPack);
    SortByHeaderClicks(*lvwPack);

    fraPack = packPage->Place(Named(new QGroupBox(QStringLiteral("結合オプション")), "fraPack"),
                              Twips(120, 3600, 4335, 1815), Grow::Down);
    chkCipher = Named(new QCheckBox(QStringLiteral("暗号化"), fraPack), "chkCipher");
    chkCipher->setGeometry(Twips(120, 240, 975, 255));
    chkCipher->setToolTip(QString::fromUtf8(kCipherTip));
    txtCipherPass = Named(new QLineEdit(fraPack), "txtCipherPass");
    txtCipherPass->setGeometry(Twips(1080, 240, 3135, 270));
    txtCipherPass->setEchoMode(QLineEdit::Password);
    txtCipherPass->setToolTip(QString::fromUtf8(kPassTip));
    chkTime =
        Named(new QCheckBox(QStringLiteral("ファイルのタイムスタンプと属性を保存する"), fraPack),
              "chkTime");
    chkTime->setGeometry(Twips(120, 720, 3975, 255));
    lblPack_Save = Named(new QLabel(QStringLiteral("保存先ファイル名："), fraPack), "lblPack_Save");
    // The zero size in the rectangle is not used: only its corner places the label, and adjustSize
    // then fits it to its text in the current font.
    lblPack_Save->move(Twips(120, 1200, 0, 0).topLeft());
    lblPack_Save->adjustSize();
    txtPack_Save = Named(new QLineEdit(fraPack), "txtPack_Save");
    txtPack_Save->setGeometry(Twips(120, 1440, 3615, 270));
    cmdPack_Save = Named(new QPushButton(QStringLiteral("..."), fraPack), "cmdPack_Save");
    cmdPack_Save->setGeometry(Twips(3840, 1440, 375, 255));
    dlgPack_Save = Named(new QFileDialog(this), "dlgPack_Save");
    dlgPack_Save->setAcceptMode(QFileDialog::AcceptSave);
    dlgPack_Save->setFileMode(QFileDialog::AnyFile);
    // The dialog accepts the name of an existing file without asking. Choosing one only fills the
    // box; nothing is written before the pack command runs.
    dlgPack_Save->setOption(QFileDialog::DontConfirmOverwrite, true);
    CloseCompletionWithDialog(*dlgPack_Save);
    // "*.*" would hide every name without a dot here, so "all files" is "*".
    dlgPack_Save->setNameFilters(
        {QStringLiteral("*.pacファイル(*.pac)"), QStringLiteral("すべてのファイル(*)")});
    cmdPack = packPage->Place(Named(new QPushButton(QStringLiteral("結合")), "cmdPack"),
                              Twips(4560, 5040, 975, 375), Grow::DownRight);
    return packPage;
}

void frmMain::ConnectPackTab() {
    // The hidden menu "編集", the pack list's context menu.
    mnuPack = Named(new QMenu(QStringLiteral("編集"), this), "mnuPack");
    // The position in this table, counted from 1 and including the separators, is the index that
    // mnuPackKill_Click switches on. Adding or moving an entry therefore means renumbering the
    // cases there, and the 4 that the Delete key passes below.
    const char* const captions[6] = {"全て選択(&A)", "選択の反転(&I)", "-", "登録解除(&D)", "-",
                                     "重複削除"};
    for (int index = 1; index <= 6; ++index) {
        const QString caption = QString::fromUtf8(captions[index - 1]);
        QAction* action = new QAction(mnuPack);
        action->setObjectName(QStringLiteral("mnuPackKill%1").arg(index));
        if (caption == QStringLiteral("-")) {
            // A separator keeps no caption: styles draw a separator's text as a heading.
            action->setSeparator(true);
        } else {
            action->setText(caption);
            connect(action, &QAction::triggered, this, [this, index] { mnuPackKill_Click(index); });
        }
        mnuPack->addAction(action);
    }

    // toggled also fires when code changes the check mark, which clicked would not, so the
    // password box follows both. It does not fire when the state stays the same.
    connect(chkCipher, &QCheckBox::toggled, this, [this] { chkCipher_Click(); });
    connect(lvwPack, &FileDropList::filesDropped, this,
            [this](const QStringList& paths) { lvwPack_OLEDragDrop(paths); });
    connect(lvwPack, &FileDropList::rightPressed, this,
            [this](const QPoint& pos) { lvwPack_MouseDown(Qt::RightButton, pos); });
    connect(cmdPack, &QPushButton::clicked, this, [this] { cmdPack_Click(); });
    connect(cmdPack_Save, &QPushButton::clicked, this, [this] { cmdPack_Save_Click(); });
    // The menu key and Shift+F10 open the menu at the current item; Delete unregisters.
    connect(lvwPack, &FileDropList::menuKeyPressed, this,
            [this](const QPoint& pos) { mnuPack->exec(pos); });
    connect(lvwPack, &FileDropList::deletePressed, this, [this] { mnuPackKill_Click(4); });
}

// ---- Pack list ----

void frmMain::lvwPack_OLEDragDrop(const QStringList& paths, bool dropped) {
    activateWindow();
    setCursor(Qt::WaitCursor);
    // Keeps the list from repainting for every row added. Painting must be switched on again on
    // each way out, so a return put between here and setUpdatesEnabled(true) would leave the list
    // frozen.
    lvwPack->setUpdatesEnabled(false);
    std::vector<std::string> given;
    given.reserve(static_cast<size_t>(paths.size()));
    for (const QString& path : paths)
        given.push_back(S(path));
    DropRules rules;
    rules.sizes = true;
    rules.dropped = dropped;
    PackRows rows(*lvwPack);
    std::string refused;
    // Adds rows to the list through PackRows as it goes, and fills `refused` for the message
    // below. The sorting, totals and suggested target that follow are brought up to date whatever
    // the result.
    const bool taken = DropOntoPackList(m_busy, m_messages, given, rules, rows, refused, m_run);
    KeepPackListSorted(*lvwPack);
    lvwPack->setUpdatesEnabled(true);
    ShowPackTotals();
    SuggestPackTarget();
    unsetCursor();
    // The refusal comes last because its box waits for the user: by now the list paints again, the
    // totals are right and the wait cursor is gone.
    if (!taken)
        ShowDropRefusal(m_messages, rules, refused);
}

void frmMain::lvwPack_MouseDown(Qt::MouseButton button, const QPoint& globalPos) {
    if (button == Qt::RightButton)
        mnuPack->exec(globalPos);
}

// Indexes 3 and 5 are the menu's separators and fall through to the default, which does nothing.
void frmMain::mnuPackKill_Click(int index) {
    const int count = lvwPack->topLevelItemCount();
    switch (index) {
        case 1:
            for (int i = 0; i < count; ++i)
                lvwPack->topLevelItem(i)->setSelected(true);
            break;
        case 2:
            for (int i = 0; i < count; ++i) {
                QTreeWidgetItem* item = lvwPack->topLevelItem(i);
                item->setSelected(!item->isSelected());
            }
            break;
        case 4: {
            if (count == 0)
                return;
            int selected = 0;
            // isSelected counts as 0 or 1, so the sum is the number of selected rows. With none
            // selected no question is asked, and only the totals and the suggestion are refreshed.
            for (int i = 0; i < count; ++i)
                selected += lvwPack->topLevelItem(i)->isSelected();
            if (selected >= 1) {
                MsgAnswer answer =
                    m_messages.Show("現在 " + std::to_string(selected) +
                                        "個のファイルが選択されています。\r\n選択されたファイルの登"
                                        "録を解除しますか？",
                                    kProgramTitle, MsgIcon::Question, MsgButtons::YesNo);
                if (answer == MsgAnswer::Yes) {
                    lvwPack->setUpdatesEnabled(false);
                    // Goes from the last row to the first, since taking a row out moves up those
                    // after it. With rows 1 and 2 selected, 2 goes and then 1; counting upwards,
                    // old row 2 would become row 1 and be skipped. takeTopLevelItem gives up
                    // ownership of the item, hence the delete.
                    for (int i = count - 1; i >= 0; --i) {
                        if (lvwPack->topLevelItem(i)->isSelected())
                            delete lvwPack->takeTopLevelItem(i);
                    }
                    lvwPack->setUpdatesEnabled(true);
                }
            }
            ShowPackTotals();
            SuggestPackTarget();
            break;
        }
        case 6: {
            // Besides having nothing to compare, an empty list would make the unsigned
            // `rows.size() - 1` below wrap round to a huge index.
            if (count < 2)
                return;
            lvwPack->setUpdatesEnabled(false);
            // Only neighbours in the order added are compared, whatever the
            // view shows: the first of a run of equal paths stays.
            const std::vector<QTreeWidgetItem*> rows = RowsAsAdded(*lvwPack);
            // Working backwards, a deleted item is never read again: the next step looks only at
            // lower indexes. For paths A, A, B, A the last A differs from B and stays, B stays,
            // and the second A goes, leaving A, B, A.
            for (size_t i = rows.size() - 1; i >= 1; --i) {
                QTreeWidgetItem* item = rows[i];
                QTreeWidgetItem* before = rows[i - 1];
                // The joined paths are compared, not the columns, so one file dropped from two
                // levels still matches: "/a/" with "b/c.txt" equals "/a/b/" with "c.txt". Deleting
                // the item also takes it out of the tree.
                if (item->text(2) + item->text(0) == before->text(2) + before->text(0))
                    delete item;
            }
            lvwPack->setUpdatesEnabled(true);
            ShowPackTotals();
            SuggestPackTarget();
            break;
        }
        default:
            break;
    }
}

void frmMain::SuggestPackTarget() {
    // The box is still the program's own while it holds exactly the last suggestion. Before the
    // first one both are empty, which counts as a match.
    if (txtPack_Save->text() != m_suggestedTarget)
        return;  // named by the user
    QString suggestion;
    // Uses the order added, so sorting the view does not change which row names the archive.
    const std::vector<QTreeWidgetItem*> rows = RowsAsAdded(*lvwPack);
    if (!rows.empty()) {
        const QString base = rows.front()->text(2);
        bool oneFolder = true;
        for (size_t i = 1; i < rows.size() && oneFolder; ++i)
            oneFolder = rows[i]->text(2) == base;
        if (oneFolder) {
            // The dropped name: a folder's is the first part of the row's name.
            const QString name = rows.front()->text(0);
            // "photos/2020/a.jpg" gives "photos", and a folder such as "v1.2" keeps its dot
            // because only a name without a slash loses an extension. "report.tar.gz" gives
            // "report.tar", and ".profile" stays whole since its only dot is at position 0.
            const qsizetype sep = name.indexOf(QLatin1Char('/'));
            QString stem = sep >= 0 ? name.left(sep) : name;
            const qsizetype dot = stem.lastIndexOf(QLatin1Char('.'));
            if (sep < 0 && dot > 0)
                stem.truncate(dot);
            suggestion = base + stem + QStringLiteral(".pac");
            platform::FileInfo info;
            // Tries names until StatPath fails: with "x.pac" and "x (2).pac" present, the result
            // is "x (3).pac". This holds for the moment of the suggestion only; the file is not
            // reserved.
            for (int n = 2; platform::StatPath(S(suggestion), info).ok(); ++n)
                suggestion = base + stem + QStringLiteral(" (%1).pac").arg(n);
        }
    }
    // The box and the remembered text must change together, or the next call would take the
    // program's own suggestion for a name given by the user. With no suggestion both become empty,
    // so a later drop can suggest again.
    txtPack_Save->setText(suggestion);
    m_suggestedTarget = suggestion;
}

// ---- Pack options ----

void frmMain::chkCipher_Click() {
    // Hiding the box does not clear it: a password typed earlier is back when the option is
    // checked again.
    txtCipherPass->setVisible(chkCipher->isChecked());
}

// ---- Pack command ----

void frmMain::cmdPack_Click() {
    // The window goes on handling events during a run, so this handler could be entered again
    // before the first call returns.
    if (m_running)
        return;
    // "~" is the home folder, as a shell reads it; the box shows what is used.
    const std::string target = ExpandHome(S(txtPack_Save->text()));
    if (Q(target) != txtPack_Save->text())
        txtPack_Save->setText(Q(target));
    // The files in the order added, whatever order the view is sorted in.
    PackList list;
    for (const QTreeWidgetItem* item : RowsAsAdded(*lvwPack))
        list.Add(S(item->text(2)), S(item->text(0)));
    // The password is passed on even when the box is hidden, so the first argument alone tells
    // whether encryption is wanted. The function given last carries out the writing: it takes the
    // window off the top, then returns only when the worker thread has finished, which keeps the
    // locals it uses alive.
    WindowPack face(chkCipher->isChecked(), S(txtCipherPass->text()), chkTime->isChecked(),
                    [this](const std::function<void()>& write) {
                        SetTopMost(*this, 0);
                        RunInBackground(write, lvwPack);
                    });
    ChangedSources changed;
    // Two sets of interfaces go in: m_messages for boxes shown directly from this thread, and the
    // m_run ones for the worker, which pass their calls to the window's thread. `changed` is
    // filled during the command and read only after it returns.
    const PackOutcome outcome = RunPackCommand(
        PackCommand{.list = list, .target = target, .cancel = &m_cancel, .run = m_run}, m_messages,
        PackRunFaces{m_runBusy, m_runMessages, m_runProgress.get(), &changed}, face);
    // Neither outcome has a run's result to report, so the result box, the focus and the topmost
    // step are all left out.
    if (outcome == PackOutcome::Declined || outcome == PackOutcome::Refused)
        return;
    const bool written = outcome == PackOutcome::Packed;
    // An archive that was written although sources changed gets this warning in place of the
    // success box, not in addition to it.
    if (written && changed.count > 0) {
        NotifyIfAway(changed.Text());
        Warn(changed.Text());
    } else {
        ReportRun(written, messages::kPackSucceeded, messages::kPackFailed);
    }
    // Must follow the result's box, which takes the focus itself while it is open.
    ReturnFocus();
    // Undoes the SetTopMost call made before the writing, going by the check box as it stands now.
    if (chkTopMost->isChecked())
        SetTopMost(*this, -1);
    // A close asked for during the run is carried out last, once the result has been shown and
    // nothing more here needs the window.
    if (m_closeAfterRun)
        close();
}

void frmMain::cmdPack_Save_Click() {
    dlgPack_Save->setDirectory(Q(DialogStartFolder(S(txtPack_Save->text()), false)));
    if (dlgPack_Save->exec() == QDialog::Accepted && !dlgPack_Save->selectedFiles().isEmpty()) {
        // Changed only by a confirmed choice, so the name outlives later cancels and whatever is
        // typed into the box in between.
        m_lastSaveName = dlgPack_Save->selectedFiles().front();
    }
    // A cancel puts back the name of the last confirmed use, or nothing.
    txtPack_Save->setText(m_lastSaveName);
}

}  // namespace harvelin
