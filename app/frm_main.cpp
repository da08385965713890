#include "frm_main.h"

#include "command_checks.h"
#include "messages.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QUrl>

#include <new>
#include <system_error>
#include <vector>

#include "archive_format.h"
#include "archive_reader.h"
#include "codepage.h"
#include "extractor.h"
#include "file_utils.h"
#include "folder_scan.h"
#include "ini.h"
#include "keyboard.h"
#include "layout.h"
#include "number_text.h"
#include "options.h"
#include "platform/platform.h"
#include "settings_file.h"
#include "shell_utils.h"
#include "writer.h"

namespace harvelin {

namespace {

const char* const kPassTip = "初期状態（未入力）だとデフォルトのパスワードになります";

// A drag restores into the runtime folder, often a small memory file system,
// before anything is dropped; beyond this many bytes the user is asked first.
constexpr int64_t kDragAskAbove = int64_t{256} << 20;

// The local paths of a drop, or nothing when anything in it is not a local file.
bool LocalPaths(const QMimeData* mime, QStringList* paths) {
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
bool AcceptAsCopy(QDropEvent* event) {
    if (!(event->possibleActions() & Qt::CopyAction) || !LocalPaths(event->mimeData(), nullptr)) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

// Tab pages place their controls in the tab control's coordinates, tab row
// included, as the design gives them; the page itself starts below the row.
class TabPage : public QWidget {
  public:
    TabPage(QTabWidget* tabs) : m_tabs(tabs) {}
    template <typename W>
    W* Place(W* widget, QRect rect) {
        widget->setParent(this);
        m_placed.push_back({widget, rect});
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
    void Arrange() {
        const QPoint offset = mapTo(m_tabs, QPoint(0, 0));
        for (const auto& [widget, rect] : m_placed)
            widget->setGeometry(rect.translated(-offset));
    }
    QTabWidget* m_tabs;
    std::vector<std::pair<QWidget*, QRect>> m_placed;
};

template <typename W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
std::string S(const QString& text) {
    return text.toStdString();
}

// A name the archive can store: code page 932 can hold it and it has no "\",
// which would read back as a folder separator.
bool IsStorableName(const std::string& name) {
    std::string ansi;
    return name.find('\\') == std::string::npos && ToAnsi(name, ansi);
}

}  // namespace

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
        AcceptAsCopy(event);
}

void FileDropList::dragMoveEvent(QDragMoveEvent* event) {
    if (event->source() == this)
        event->ignore();
    else
        AcceptAsCopy(event);
}

void FileDropList::dropEvent(QDropEvent* event) {
    if (event->source() == this) {
        event->ignore();
        return;
    }
    if (!AcceptAsCopy(event))
        return;
    QStringList paths;
    LocalPaths(event->mimeData(), &paths);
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
    if (!m_dragSource)
        return;
    const QStringList files = m_dragSource();
    if (files.isEmpty())
        return;
    QList<QUrl> urls;
    for (const QString& file : files)
        urls.push_back(QUrl::fromLocalFile(file));
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    // Copied: the files stay where they are until the program ends.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

frmMain::frmMain(const std::string& programFolder)
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                               Qt::WindowCloseButtonHint),
      m_programFolder(programFolder.empty() ? platform::ProgramFolder() : programFolder),
      m_busy(*this),
      m_messages(this),
      m_question(*this),
      m_runBusy(*this, m_busy),
      m_runMessages(*this, m_messages, m_cancel),
      m_runQuestion(*this, m_question, m_cancel) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Harvelin"));
    setWindowIcon(QIcon(QStringLiteral(":/Harvelin.ico")));
    setFixedSize(TwipsSize(5655, 5820));

    auto* central = new QWidget(this);
    setCentralWidget(central);
    SSTab1 = Named(new QTabWidget(central), "SSTab1");
    SSTab1->setGeometry(Twips(0, 0, 5655, 5535));

    // Tab "結合": the pack list and its options.
    auto* packPage = new TabPage(SSTab1);
    packPage->setObjectName(QStringLiteral("SSTab1_Pack"));
    lvwPack =
        packPage->Place(Named(new FileDropList(nullptr), "lvwPack"), Twips(120, 405, 5415, 3135));
    lvwPack->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvwPack->setHeaderLabels(
        {QStringLiteral("ファイル"), QStringLiteral("サイズ"), QStringLiteral("フォルダ")});
    lvwPack->setColumnWidth(0, TwipsToPixels(3500));
    lvwPack->setColumnWidth(1, TwipsToPixels(1000));
    lvwPack->setColumnWidth(2, TwipsToPixels(3000));
    lvwPack->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);

    fraPack = packPage->Place(Named(new QGroupBox(QStringLiteral("結合オプション")), "fraPack"),
                              Twips(120, 3600, 4335, 1815));
    chkCipher = Named(new QCheckBox(QStringLiteral("暗号化"), fraPack), "chkCipher");
    chkCipher->setGeometry(Twips(120, 240, 975, 255));
    txtCipherPass = Named(new QLineEdit(fraPack), "txtCipherPass");
    txtCipherPass->setGeometry(Twips(1080, 240, 3135, 270));
    txtCipherPass->setEchoMode(QLineEdit::Password);
    txtCipherPass->setToolTip(QString::fromUtf8(kPassTip));
    chkTime =
        Named(new QCheckBox(QStringLiteral("ファイルのタイムスタンプと属性を保存する"), fraPack),
              "chkTime");
    chkTime->setGeometry(Twips(120, 720, 3975, 255));
    lblPack_Save = Named(new QLabel(QStringLiteral("保存先ファイル名："), fraPack), "lblPack_Save");
    lblPack_Save->move(Twips(120, 1200, 0, 0).topLeft());
    lblPack_Save->adjustSize();
    txtPack_Save = Named(new QLineEdit(fraPack), "txtPack_Save");
    txtPack_Save->setGeometry(Twips(120, 1440, 3615, 270));
    cmdPack_Save = Named(new QPushButton(QStringLiteral("..."), fraPack), "cmdPack_Save");
    cmdPack_Save->setGeometry(Twips(3840, 1440, 375, 255));
    dlgPack_Save = Named(new QFileDialog(this), "dlgPack_Save");
    dlgPack_Save->setAcceptMode(QFileDialog::AcceptSave);
    dlgPack_Save->setFileMode(QFileDialog::AnyFile);
    dlgPack_Save->setOption(QFileDialog::DontConfirmOverwrite, true);
    // "*.*" would hide every name without a dot here, so "all files" is "*".
    dlgPack_Save->setNameFilters(
        {QStringLiteral("*.pacファイル(*.pac)"), QStringLiteral("すべてのファイル(*)")});
    cmdPack = packPage->Place(Named(new QPushButton(QStringLiteral("結合")), "cmdPack"),
                              Twips(4560, 5040, 975, 375));
    SSTab1->addTab(packPage, QStringLiteral("結合"));

    // Tab "復元": the contents list and the destination.
    auto* unpackPage = new TabPage(SSTab1);
    unpackPage->setObjectName(QStringLiteral("SSTab1_UnPack"));
    lvwUnPack = unpackPage->Place(Named(new FileDropList(nullptr), "lvwUnPack"),
                                  Twips(120, 400, 5415, 3135));
    // Several rows may be selected, to be dragged out together.
    lvwUnPack->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvwUnPack->setHeaderLabels({QStringLiteral("ファイル"), QStringLiteral("サイズ")});
    lvwUnPack->setColumnWidth(0, TwipsToPixels(3500));
    lvwUnPack->setColumnWidth(1, TwipsToPixels(1000));
    lvwUnPack->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    lvwUnPack->setProperty("Tag", QString());

    fraUnPack =
        unpackPage->Place(Named(new QGroupBox(QStringLiteral("復元オプション")), "fraUnPack"),
                          Twips(120, 3600, 4335, 1815));
    lblUnCipherPass = Named(new QLabel(QStringLiteral("パスワード"), fraUnPack), "lblUnCipherPass");
    lblUnCipherPass->move(Twips(120, 285, 0, 0).topLeft());
    lblUnCipherPass->adjustSize();
    lblUnCipherPass->hide();
    txtUnCipherPass = Named(new QLineEdit(fraUnPack), "txtUnCipherPass");
    txtUnCipherPass->setGeometry(Twips(960, 240, 3255, 270));
    txtUnCipherPass->setEchoMode(QLineEdit::Password);
    txtUnCipherPass->setToolTip(QString::fromUtf8(kPassTip));
    txtUnCipherPass->hide();
    lblUnPack = Named(new QLabel(QStringLiteral("保存先フォルダ名："), fraUnPack), "lblUnPack");
    lblUnPack->move(Twips(120, 1200, 0, 0).topLeft());
    lblUnPack->adjustSize();
    txtUnPack = Named(new QLineEdit(fraUnPack), "txtUnPack");
    txtUnPack->setGeometry(Twips(120, 1440, 3615, 270));
    cmdUnPack_Save = Named(new QPushButton(QStringLiteral("..."), fraUnPack), "cmdUnPack_Save");
    cmdUnPack_Save->setGeometry(Twips(3840, 1440, 375, 255));
    cmdUnPack = unpackPage->Place(Named(new QPushButton(QStringLiteral("復元")), "cmdUnPack"),
                                  Twips(4560, 5040, 975, 375));
    SSTab1->addTab(unpackPage, QStringLiteral("復元"));

    // Tab "その他": the top-most option and the version box.
    auto* otherPage = new TabPage(SSTab1);
    otherPage->setObjectName(QStringLiteral("SSTab1_Other"));
    fraSetting =
        otherPage->Place(Named(new QGroupBox(), "fraSetting"), Twips(120, 360, 5415, 3855));
    chkTopMost =
        Named(new QCheckBox(QStringLiteral("フォームを常に最前面表示"), fraSetting), "chkTopMost");
    chkTopMost->setGeometry(Twips(120, 240, 2415, 255));
    fraVer =
        otherPage->Place(Named(new QGroupBox(QStringLiteral("Harvelin のﾊﾞｰｼﾞｮﾝ情報")), "fraVer"),
                         Twips(120, 4320, 5415, 1095));
    picIcon = Named(new QLabel(fraVer), "picIcon");
    picIcon->setGeometry(Twips(240, 325, 615, 615));
    picIcon->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    picIcon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont versionFont(QStringLiteral("ＭＳ Ｐゴシック"), 12, QFont::Bold);
    lblVer = Named(new QLabel(fraVer), "lblVer");
    lblVer->setGeometry(Twips(960, 370, 4335, 240));
    lblVer->setAlignment(Qt::AlignCenter);
    lblVer->setFont(versionFont);
    lblProgramer =
        Named(new QLabel(QStringLiteral("(C) 2026 Harvelin Project"), fraVer), "lblProgramer");
    lblProgramer->setGeometry(Twips(960, 645, 4335, 240));
    lblProgramer->setAlignment(Qt::AlignCenter);
    lblProgramer->setFont(versionFont);
    SSTab1->addTab(otherPage, QStringLiteral("その他"));
    SSTab1->setCurrentIndex(0);

    // Status bar: count, total, and the panel the progress bar lies over.
    QStatusBar* staStatus = Named(new QStatusBar(this), "staStatus");
    staStatus->setSizeGripEnabled(false);
    staStatus->setFixedHeight(TwipsToPixels(285));
    setStatusBar(staStatus);
    const int panelWidths[2] = {TwipsToPixels(1260), TwipsToPixels(1875)};
    for (int i = 0; i < 3; ++i) {
        staPanel[i] = new QLabel(staStatus);
        staPanel[i]->setObjectName(QStringLiteral("staStatus_Panel%1").arg(i + 1));
        staPanel[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        if (i < 2) {
            staPanel[i]->setFixedWidth(panelWidths[i]);
            staStatus->addWidget(staPanel[i]);
        } else {
            staPanel[i]->setMinimumWidth(TwipsToPixels(1440));
            staStatus->addWidget(staPanel[i], 1);
        }
    }
    prgProgress = Named(new QProgressBar(this), "prgProgress");
    prgProgress->setRange(0, 100);
    prgProgress->setValue(0);
    prgProgress->setTextVisible(false);
    prgProgress->setGeometry(Twips(4560, 3840, 975, 375));
    prgProgress->raise();
    m_progress = new WidgetProgressBar(*prgProgress);
    m_runProgress = std::make_unique<WindowThreadProgressBar>(*this, *m_progress);
    // Room wherever the font in use needs more than the design gives.
    FitToFont(*this);

    // The hidden menu "編集", the pack list's context menu.
    mnuPack = Named(new QMenu(QStringLiteral("編集"), this), "mnuPack");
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

    // A box's handler runs whenever its value changes, by the user or by the program.
    connect(SSTab1, &QTabWidget::currentChanged, this, [this] { SSTab1_Click(); });
    connect(chkCipher, &QCheckBox::toggled, this, [this] { chkCipher_Click(); });
    connect(chkTopMost, &QCheckBox::toggled, this, [this] { chkTopMost_Click(); });
    connect(lvwPack, &FileDropList::filesDropped, this,
            [this](const QStringList& paths) { lvwPack_OLEDragDrop(paths); });
    connect(lvwPack, &FileDropList::rightPressed, this,
            [this](const QPoint& pos) { lvwPack_MouseDown(Qt::RightButton, pos); });
    connect(lvwUnPack, &FileDropList::filesDropped, this,
            [this](const QStringList& paths) { lvwUnPack_OLEDragDrop(paths); });
    connect(cmdPack, &QPushButton::clicked, this, [this] { cmdPack_Click(); });
    connect(cmdPack_Save, &QPushButton::clicked, this, [this] { cmdPack_Save_Click(); });
    connect(cmdUnPack, &QPushButton::clicked, this, [this] { cmdUnPack_Click(); });
    connect(cmdUnPack_Save, &QPushButton::clicked, this, [this] { cmdUnPack_Save_Click(); });
    lvwUnPack->SetDragSource([this] { return lvwUnPack_DragOut(); });

    // The keyboard does what the mouse does: Enter presses the focused
    // button, the menu key and Shift+F10 open the list's menu at its current
    // item, Delete unregisters, and Ctrl+O stands in for a drop.
    ShowFocusAlways(*this);
    for (QPushButton* button : {cmdPack_Save, cmdPack, cmdUnPack_Save, cmdUnPack})
        PressOnEnter(*button);
    connect(lvwPack, &FileDropList::menuKeyPressed, this,
            [this](const QPoint& pos) { mnuPack->exec(pos); });
    connect(lvwPack, &FileDropList::deletePressed, this, [this] { mnuPackKill_Click(4); });
    auto openDialog = [this](const char* name, const QString& title, QFileDialog::FileMode mode) {
        auto* dialog = Named(new QFileDialog(this, title), name);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(mode);
        dialog->setDirectory(Q(GetSpecialFolder(this, CSIDL_DESKTOP)));
        return dialog;
    };
    dlgPack_Add = openDialog("dlgPack_Add", QStringLiteral("結合するファイルの追加"),
                             QFileDialog::ExistingFiles);
    dlgPack_Add->setNameFilter(QStringLiteral("すべてのファイル(*)"));
    dlgPack_AddFolder = openDialog("dlgPack_AddFolder", QStringLiteral("結合するフォルダの追加"),
                                   QFileDialog::Directory);
    dlgPack_AddFolder->setOption(QFileDialog::ShowDirsOnly, true);
    dlgUnPack_Open = openDialog("dlgUnPack_Open", QStringLiteral("復元するPackファイルの選択"),
                                QFileDialog::ExistingFile);
    dlgUnPack_Open->setNameFilters(
        {QStringLiteral("*.pacファイル(*.pac)"), QStringLiteral("すべてのファイル(*)")});
    mnuOpen = Named(new QAction(this), "mnuOpen");
    mnuOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    mnuOpenFolder = Named(new QAction(this), "mnuOpenFolder");
    mnuOpenFolder->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    for (QAction* action : {mnuOpen, mnuOpenFolder}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
    connect(mnuOpen, &QAction::triggered, this, [this] { mnuOpen_Click(); });
    connect(mnuOpenFolder, &QAction::triggered, this, [this] { mnuOpenFolder_Click(); });

}

frmMain::~frmMain() {
    delete m_progress;
}

std::string frmMain::settingsPath() const {
    return SettingsPathFor(m_programFolder);
}

void frmMain::Warn(const std::string& text) {
    m_messages.Show(text, kProgramTitle, MsgIcon::Exclamation, MsgButtons::Ok);
}

void frmMain::ShowFailure(const Error& error, const std::string& title) {
    m_messages.Show(error.description(), title, MsgIcon::Exclamation, MsgButtons::Ok);
}

void frmMain::RunInBackground(const std::function<void()>& work) {
    // The engine disables the window as its first step; doing it here too
    // closes the moment before that call arrives, in which a second click
    // could start another command.
    m_busy.SetEnabled(false);
    m_cancel.Reset();
    m_closeAfterRun = false;
    m_running = true;
    struct Ended {
        bool& running;
        ~Ended() { running = false; }
    } ended{m_running};
    // An application that quits during the run stops it at its next check.
    RunOffWindowThread(work, [this] { m_cancel.Release(true); });
}

bool frmMain::AskCancel() {
    if (!m_running || m_askingCancel)
        return false;
    m_askingCancel = true;
    // The run waits at its next check until the answer, so nothing more is
    // written meanwhile and no box of the run opens over the question.
    m_cancel.Hold();
    const bool stop = m_messages.Show(messages::kCancelQuestion, kProgramTitle, MsgIcon::Question,
                                      MsgButtons::YesNo) == MsgAnswer::Yes;
    m_cancel.Release(stop);
    m_askingCancel = false;
    return stop;
}

void frmMain::ReportRun(bool succeeded, const char* success, const char* failure) {
    if (m_cancel.stopped()) {
        m_messages.Show(messages::kCancelled, kProgramTitle, MsgIcon::None, MsgButtons::Ok);
    } else if (succeeded) {
        m_messages.Show(success, kProgramTitle, MsgIcon::None, MsgButtons::Ok);
    } else {
        Warn(failure);
    }
}

// ---- Status bar ----

// Panels 1 and 2 from a list whose second column holds sizes, summed in 64 bits.
void frmMain::ShowTotalsOf(QTreeWidget* list) {
    const int count = list->topLevelItemCount();
    staPanel[0]->setText(Q("ﾌｧｲﾙ数:" + FormatGrouped(count)));
    int64_t total = 0;
    for (int i = 0; i < count; ++i)
        total += LeadingNumber(S(list->topLevelItem(i)->text(1)));
    staPanel[1]->setText(Q("合計ｻｲｽﾞ:" + FormatGrouped(total)));
}

void frmMain::ShowPackTotals() {
    ShowTotalsOf(lvwPack);
}

void frmMain::ClearTotals() {
    staPanel[0]->clear();
    staPanel[1]->clear();
}

void frmMain::ShowUnpackTotals() {
    ShowTotalsOf(lvwUnPack);
}

void frmMain::PlaceProgressBar() {
    // Settle the layouts first, so the panel's place is known before the window shows.
    if (layout() != nullptr)
        layout()->activate();
    if (statusBar()->layout() != nullptr)
        statusBar()->layout()->activate();
    const QRect bar = statusBar()->geometry();
    const QRect panel(staPanel[2]->mapTo(this, QPoint(0, 0)), staPanel[2]->size());
    prgProgress->setGeometry(panel.left() + 2, bar.top() + 3, panel.width() - 3, bar.height() - 4);
    prgProgress->raise();
    prgProgress->setValue(0);
}

// ---- Tabs and option boxes ----

void frmMain::SSTab1_Click() {
    switch (SSTab1->currentIndex()) {
        case 0:
            ShowPackTotals();
            break;
        case 1:
            ShowUnpackTotals();
            break;
        case 2:
            ClearTotals();
            break;
        default:
            break;
    }
}

void frmMain::chkCipher_Click() {
    txtCipherPass->setVisible(chkCipher->isChecked());
}

void frmMain::chkTopMost_Click() {
    SetTopMost(*this, chkTopMost->isChecked() ? -1 : 0);
}

// ---- Settings ----

void frmMain::ReadSettings() {
    const std::string path = settingsPath();
    if (OptionValueIsOn(ReadIniString("Option", "TopMost", "0", path))) {
        chkTopMost->setChecked(true);
        SetTopMost(*this, -1);
    }
    if (!OptionValueIsOn(ReadIniString("Pack", "Crypt", "0", path))) {
        txtCipherPass->hide();
        chkCipher->setChecked(false);
    } else {
        chkCipher->setChecked(true);
    }
    if (OptionValueIsOn(ReadIniString("Pack", "Time & Attr", "0", path)))
        chkTime->setChecked(true);
}

void frmMain::WriteSettings() {
    const std::string path = settingsPath();
    PrepareSettingsFolder(path);
    WriteIniString("Option", "TopMost", chkTopMost->isChecked() ? "1" : "0", path);
    WriteIniString("Pack", "Crypt", chkCipher->isChecked() ? "1" : "0", path);
    WriteIniString("Pack", "Time & Attr", chkTime->isChecked() ? "1" : "0", path);
}

// During a run the contents are disabled and hold no focus, so the keys
// come to the window itself.
void frmMain::keyPressEvent(QKeyEvent* event) {
    if (m_running && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        AskCancel();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void frmMain::closeEvent(QCloseEvent* event) {
    // Not while a run goes on: the close box asks to stop it, and the window
    // closes once the run has ended.
    if (m_running) {
        event->ignore();
        if (AskCancel())
            m_closeAfterRun = true;
        return;
    }
    WriteSettings();
    // The overwrite dialog, only hidden between questions, goes with the window.
    m_question.CloseDialog();
    event->accept();
}

// ---- Pack list ----

bool frmMain::AddPackItem(const std::string& name, const std::string& baseFolder) {
    if (!IsStorableName(name))
        return false;
    platform::FileInfo info;
    if (platform::StatPath(baseFolder + name, info).failed())
        return false;
    auto* item = new QTreeWidgetItem(lvwPack);
    item->setText(0, Q(name));
    item->setText(1, Q(std::to_string(info.size)));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setText(2, Q(baseFolder));
    return true;
}

void frmMain::lvwPack_OLEDragDrop(const QStringList& paths) {
    activateWindow();
    setCursor(Qt::WaitCursor);
    lvwPack->setUpdatesEnabled(false);
    // The first file that could not be taken, named on a line of its own
    // under the refusal.
    std::string refused;
    bool usable = true;
    for (const QString& droppedText : paths) {
        std::string dropped = S(droppedText);
        // File managers may send a folder with a trailing "/".
        while (dropped.size() > 1 && dropped.back() == '/')
            dropped.pop_back();
        platform::FileInfo info;
        if (platform::StatPath(dropped, info).failed()) {
            usable = false;
            refused = dropped;
            break;
        }
        const size_t k = dropped.find_last_of('/') + 1;  // 0 without any "/"
        const std::string base = dropped.substr(0, k);
        if (info.isDirectory) {
            std::vector<std::string> found;
            ListFolderFiles(m_busy, m_messages, dropped, found, ScanMode::Files, false);
            if (found.empty() || found[0].empty())
                continue;
            for (const std::string& entry : found) {
                if (entry.size() <= k || !AddPackItem(entry.substr(k), base)) {
                    usable = false;
                    refused = entry;
                    break;
                }
            }
            if (!usable)
                break;
        } else if (!AddPackItem(dropped.substr(k), base)) {
            usable = false;
            refused = dropped;
            break;
        }
    }
    lvwPack->setUpdatesEnabled(true);
    ShowPackTotals();
    unsetCursor();
    if (!usable)
        Warn(std::string(messages::kCannotDrop) + "\r\n" + refused);
}

void frmMain::lvwPack_MouseDown(Qt::MouseButton button, const QPoint& globalPos) {
    if (button == Qt::RightButton)
        mnuPack->exec(globalPos);
}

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
                    for (int i = count - 1; i >= 0; --i) {
                        if (lvwPack->topLevelItem(i)->isSelected())
                            delete lvwPack->takeTopLevelItem(i);
                    }
                    lvwPack->setUpdatesEnabled(true);
                }
            }
            ShowPackTotals();
            break;
        }
        case 6: {
            if (count < 2)
                return;
            lvwPack->setUpdatesEnabled(false);
            // Only neighbours are compared: the first of a run of equal paths stays.
            for (int i = count - 1; i >= 1; --i) {
                QTreeWidgetItem* item = lvwPack->topLevelItem(i);
                QTreeWidgetItem* before = lvwPack->topLevelItem(i - 1);
                if (item->text(2) + item->text(0) == before->text(2) + before->text(0)) {
                    delete lvwPack->takeTopLevelItem(i);
                }
            }
            lvwPack->setUpdatesEnabled(true);
            ShowPackTotals();
            break;
        }
        default:
            break;
    }
}

// ---- Pack command ----

void frmMain::cmdPack_Click() {
    if (m_running)
        return;
    const int count = lvwPack->topLevelItemCount();
    // "~" is the home folder, as a shell reads it; the box shows what is used.
    const std::string target = ExpandHome(S(txtPack_Save->text()));
    if (Q(target) != txtPack_Save->text())
        txtPack_Save->setText(Q(target));
    std::vector<std::string> folders(static_cast<size_t>(count));
    std::vector<std::string> names(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* item = lvwPack->topLevelItem(i);
        folders[static_cast<size_t>(i)] = S(item->text(2));
        names[static_cast<size_t>(i)] = S(item->text(0));
    }
    ExistingTarget existing;
    if (CheckPackCommand(m_messages, folders, names, target, existing) != PackCheck::Proceed)
        return;
    int32_t options = 0;
    std::string password;
    if (chkCipher->isChecked()) {
        options += OptionCipher;
        password = S(txtCipherPass->text());
    }
    if (chkTime->isChecked())
        options += OptionTimes;

    SetTopMost(*this, 0);
    bool written = false;
    RunInBackground([&] {
        written = WriteArchive(m_runBusy, m_runMessages, folders, names, target, existing, options,
                               m_runProgress.get(), password, &m_cancel);
    });
    ReportRun(written, messages::kPackSucceeded, messages::kPackFailed);
    if (chkTopMost->isChecked())
        SetTopMost(*this, -1);
    if (m_closeAfterRun)
        close();
}

void frmMain::cmdPack_Save_Click() {
    dlgPack_Save->setDirectory(Q(DialogStartFolder(S(txtPack_Save->text()), false)));
    if (dlgPack_Save->exec() == QDialog::Accepted && !dlgPack_Save->selectedFiles().isEmpty()) {
        m_lastSaveName = dlgPack_Save->selectedFiles().front();
    }
    // A cancel puts back the name of the last confirmed use, or nothing.
    txtPack_Save->setText(m_lastSaveName);
}

// ---- Paths given to the program ----

namespace {

// A file the restore tab takes: its name ends in .pac, or its header is an
// archive's whatever its name (a renamed archive).
bool LooksLikeArchive(const QString& name) {
    const std::string path = name.toStdString();
    if (!platform::IsExistingFile(path))
        return false;
    if (name.endsWith(QStringLiteral(".pac"), Qt::CaseInsensitive))
        return true;
    platform::File file;
    if (platform::File::OpenRead(path, file).failed())
        return false;
    uint8_t bytes[kArchiveHeaderSize] = {};
    size_t got = 0;
    if (file.Read(bytes, sizeof bytes, got).failed() || got < sizeof bytes)
        return false;
    return IsValidArchiveHeader(DecodeArchiveHeader(bytes));
}

}  // namespace

void frmMain::OpenPaths(const QStringList& paths) {
    if (paths.isEmpty())
        return;
    QStringList absolute;
    for (const QString& path : paths)
        absolute.push_back(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    if (absolute.size() == 1 && LooksLikeArchive(absolute.front())) {
        SSTab1->setCurrentIndex(1);
        lvwUnPack_OLEDragDrop(absolute);
    } else {
        SSTab1->setCurrentIndex(0);
        lvwPack_OLEDragDrop(absolute);
    }
}

// ---- Open commands ----

void frmMain::mnuOpen_Click() {
    // Not while a run goes on: the window's own shortcuts outlive its
    // disabled contents.
    if (m_running)
        return;
    if (SSTab1->currentIndex() == 0) {
        if (dlgPack_Add->exec() == QDialog::Accepted && !dlgPack_Add->selectedFiles().isEmpty())
            lvwPack_OLEDragDrop(dlgPack_Add->selectedFiles());
    } else if (SSTab1->currentIndex() == 1) {
        if (dlgUnPack_Open->exec() == QDialog::Accepted &&
            !dlgUnPack_Open->selectedFiles().isEmpty())
            lvwUnPack_OLEDragDrop(dlgUnPack_Open->selectedFiles());
    }
}

void frmMain::mnuOpenFolder_Click() {
    if (m_running || SSTab1->currentIndex() != 0)
        return;
    if (dlgPack_AddFolder->exec() == QDialog::Accepted &&
        !dlgPack_AddFolder->selectedFiles().isEmpty())
        lvwPack_OLEDragDrop(dlgPack_AddFolder->selectedFiles());
}

// ---- Contents list ----

void frmMain::lvwUnPack_OLEDragDrop(const QStringList& paths) {
    activateWindow();
    if (paths.size() != 1) {
        Warn(messages::kDropOne);
        return;
    }
    const std::string path = S(paths.front());
    platform::File file;
    ArchiveDirectory directory;
    Error error;
    DirectoryStatus status = ReadArchiveDirectory(path, file, directory, error);
    file.Close();
    // A file that cannot be opened or read at all (a folder, no permission) is a
    // failure with its number; one that reads but is no archive is the wrong format.
    if (status == DirectoryStatus::IoError ||
        (status == DirectoryStatus::NotArchive && error.failed())) {
        m_messages.Show(error.description() + "\r\n" + path,
                        messages::kErrorNumberTitle + std::to_string(error.number()),
                        MsgIcon::Exclamation, MsgButtons::Ok);
        return;
    }
    if (status == DirectoryStatus::NotArchive) {
        Warn(messages::kWrongFormat);
        return;
    }
    // The whole directory is read before anything changes, so the window never
    // describes two archives. A directory cut short lists the entries that
    // were read in full.
    const bool enciphered = ReaderHasCipher(directory.header.OptionFlags);
    lblUnCipherPass->setVisible(enciphered);
    txtUnCipherPass->setVisible(enciphered);
    lvwUnPack->setUpdatesEnabled(false);
    lvwUnPack->clear();
    for (const DirectoryEntry& entry : directory.entries) {
        auto* item = new QTreeWidgetItem(lvwUnPack);
        item->setText(0, Q(entry.name));
        item->setText(1, Q(std::to_string(entry.size)));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    lvwUnPack->setUpdatesEnabled(true);
    ShowUnpackTotals();
    lvwUnPack->setProperty("Tag", paths.front());
}

// ---- Unpack command ----

void frmMain::cmdUnPack_Click() {
    if (m_running)
        return;
    try {
        const std::string tag = S(lvwUnPack->property("Tag").toString());
        const std::string destination = ExpandHome(S(txtUnPack->text()));
        if (Q(destination) != txtUnPack->text())
            txtUnPack->setText(Q(destination));
        if (!CheckUnpackCommand(m_messages, tag, destination))
            return;
        // The box's own visibility, whichever tab is shown.
        const std::string password =
            txtUnCipherPass->isHidden() ? std::string() : S(txtUnCipherPass->text());
        if (!CheckRestorePassword(m_messages, tag, password)) {
            txtUnCipherPass->setFocus();  // its text stays, to be corrected
            return;
        }
        MakeFolderPath(destination);
        SetTopMost(*this, 0);
        std::string folder = destination;
        int32_t result = 0;
        RunInBackground([&] {
            result = ExtractArchive(m_runBusy, m_runMessages, m_runQuestion, m_answers, tag, folder,
                                    m_runProgress.get(), password, nullptr, nullptr, &m_cancel);
        });
        ReportRun(result != 0, messages::kRestoreSucceeded, messages::kRestoreFailed);
        if (chkTopMost->isChecked())
            SetTopMost(*this, -1);
        m_answers.AnswerYes = false;
        m_answers.YesToAll = false;
        m_answers.NoToAll = false;
        if (m_closeAfterRun)
            close();
    } catch (const std::bad_alloc&) {
        unsetCursor();
        m_busy.SetEnabled(true);
        ShowFailure(Error(kErrOutOfMemory), "-エラー番号 " + std::to_string(kErrOutOfMemory));
    }
}

// ---- Rows dragged out of the contents list ----

QString frmMain::DragFolder() const {
    return m_dragRoot ? m_dragRoot->path() : QString();
}

QStringList frmMain::lvwUnPack_DragOut() {
    if (m_running)
        return {};
    const std::string tag = S(lvwUnPack->property("Tag").toString());
    const int count = lvwUnPack->topLevelItemCount();
    if (tag.empty() || count == 0)
        return {};
    // Rows are the archive's entries in directory order.
    std::vector<bool> only(static_cast<size_t>(count));
    int64_t total = 0;
    bool any = false;
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* item = lvwUnPack->topLevelItem(i);
        if (!item->isSelected())
            continue;
        only[static_cast<size_t>(i)] = true;
        total += LeadingNumber(S(item->text(1)));
        any = true;
    }
    if (!any)
        return {};
    if (total > kDragAskAbove &&
        m_messages.Show("選択されたファイルは合計 " + FormatGrouped(total) +
                            " バイトです。\r\n一時フォルダに復元してドラッグしますか？",
                        kProgramTitle, MsgIcon::Question, MsgButtons::YesNo) != MsgAnswer::Yes) {
        return {};
    }
    const std::string password =
        txtUnCipherPass->isHidden() ? std::string() : S(txtUnCipherPass->text());
    if (!CheckRestorePassword(m_messages, tag, password)) {
        txtUnCipherPass->setFocus();
        return {};
    }

    // A private folder (mode 0700, a name no one can guess) in the user's
    // runtime folder, else the system's temporary one; each drag restores
    // into a fresh folder of its own, so only its own files are offered.
    if (!m_dragRoot) {
        QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (base.isEmpty() || !QFileInfo(base).isDir())
            base = QDir::tempPath();
        auto root = std::make_unique<QTemporaryDir>(base + QStringLiteral("/harvelin-XXXXXX"));
        if (root->isValid())
            m_dragRoot = std::move(root);
    }
    const QString folderText =
        m_dragRoot ? m_dragRoot->filePath(QString::number(++m_drags)) : QString();
    if (folderText.isEmpty() || !QDir().mkdir(folderText)) {
        Warn(messages::kRestoreFailed);
        return {};
    }

    SetTopMost(*this, 0);
    std::string folder = S(folderText);
    int32_t result = 0;
    RunInBackground([&] {
        result = ExtractArchive(m_runBusy, m_runMessages, m_runQuestion, m_answers, tag, folder,
                                m_runProgress.get(), password, &only, nullptr, &m_cancel);
    });
    if (chkTopMost->isChecked())
        SetTopMost(*this, -1);
    m_answers.AnswerYes = false;
    m_answers.YesToAll = false;
    m_answers.NoToAll = false;
    if (m_cancel.stopped()) {
        // Nothing is offered: the files restored so far stay in the private folder.
        m_messages.Show(messages::kCancelled, kProgramTitle, MsgIcon::None, MsgButtons::Ok);
        if (m_closeAfterRun)
            close();
        return {};
    }
    if (result == 0) {
        Warn(messages::kRestoreFailed);
        return {};
    }
    QStringList made;
    const QDir dir(folderText);
    for (const QString& name : dir.entryList(
             QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name)) {
        made.push_back(dir.filePath(name));
    }
    return made;
}

void frmMain::cmdUnPack_Save_Click() {
    const std::string folder =
        BrowseForFolder(*this, DialogStartFolder(S(txtUnPack->text()), true));
    if (!folder.empty())
        txtUnPack->setText(Q(folder));
}

}  // namespace harvelin
