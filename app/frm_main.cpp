// frmMain's frame: the window, the other tab, the status bar and the run's
// panel, the tabs and the settings, the paths given to the program and the
// open commands.
#include "frm_main.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "accessible_names.h"
#include "archive_reader.h"
#include "cell_tips.h"
#include "file_dialogs.h"
#include "frm_main_parts.h"
#include "ini.h"
#include "keyboard.h"
#include "layout.h"
#include "messages.h"
#include "number_text.h"
#include "platform/platform.h"
#include "settings_file.h"
#include "shell_utils.h"
#include "tab_page.h"

namespace harvelin {

frmMain::frmMain(const std::string& programFolder)
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                               Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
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
    // The design's size is the smallest; the lists take what is more.
    setMinimumSize(TwipsSize(5655, 5820));
    resize(minimumSize());

    auto* central = new QWidget(this);
    setCentralWidget(central);
    SSTab1 = Named(new QTabWidget(central), "SSTab1");
    SSTab1->setGeometry(Twips(0, 0, 5655, 5535));

    SSTab1->addTab(BuildPackTab(), QStringLiteral("結合"));
    SSTab1->addTab(BuildUnpackTab(), QStringLiteral("復元"));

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

    // The run's panel belongs to the window itself, not to its contents,
    // so it stays usable while they are disabled.
    fraRun = Named(new QFrame(this), "fraRun");
    fraRun->setFrameShape(QFrame::StyledPanel);
    fraRun->setAutoFillBackground(true);
    fraRun->setCursor(Qt::ArrowCursor);
    fraRun->setAccessibleName(QStringLiteral("処理の状況"));
    lblRunFile = Named(new QLabel(fraRun), "lblRunFile");
    lblRunBytes = Named(new QLabel(fraRun), "lblRunBytes");
    lblRunLeft = Named(new QLabel(fraRun), "lblRunLeft");
    cmdStop = Named(new QPushButton(QStringLiteral("中止"), fraRun), "cmdStop");
    cmdStop->setAutoDefault(false);
    auto* runLayout = new QGridLayout(fraRun);
    runLayout->addWidget(lblRunFile, 0, 0, 1, 2);
    runLayout->addWidget(lblRunBytes, 1, 0, 1, 2);
    runLayout->addWidget(lblRunLeft, 2, 0);
    runLayout->addWidget(cmdStop, 2, 1, Qt::AlignRight | Qt::AlignBottom);
    runLayout->setColumnStretch(0, 1);
    for (QLabel* label : {lblRunFile, lblRunBytes, lblRunLeft})
        label->setMinimumWidth(1);  // the file name is cut to the panel, not the panel to it
    fraRun->hide();
    connect(cmdStop, &QPushButton::clicked, this, [this] { AskCancel(); });
    m_runTimer = new QTimer(this);
    m_runTimer->setInterval(250);
    connect(m_runTimer, &QTimer::timeout, this, [this] { ShowRunProgress(); });
    NameControls(*this);
    // Room wherever the font in use needs more than the design gives.
    FitToFont(*this);

    ConnectPackTab();
    ConnectUnpackTab();
    // A box's handler runs whenever its value changes, by the user or by the program.
    connect(SSTab1, &QTabWidget::currentChanged, this, [this] { SSTab1_Click(); });
    connect(chkTopMost, &QCheckBox::toggled, this, [this] { chkTopMost_Click(); });
    RemoveLeftDragFolders();

    // The keyboard does what the mouse does: Enter presses the focused
    // button, and Ctrl+O stands in for a drop.
    ShowFocusAlways(*this);
    for (QPushButton* button : {cmdPack_Save, cmdPack, cmdUnPack_Save, cmdUnPack})
        PressOnEnter(*button);
    auto openDialog = [this](const char* name, const QString& title, QFileDialog::FileMode mode) {
        auto* dialog = Named(new QFileDialog(this, title), name);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(mode);
        dialog->setDirectory(Q(GetSpecialFolder(this, CSIDL_DESKTOP)));
        CloseCompletionWithDialog(*dialog);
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

    // The close box during the overwrite question: that question is answered
    // first, then the stop question is asked, before the run goes on.
    m_closeWatch = std::make_unique<BlockedCloseWatch>(*this, [this] {
        if (m_running && OverwriteQuestionOpen())
            m_closeAfterQuestion = true;
    });
    m_question.SetAnswered([this] {
        if (std::exchange(m_closeAfterQuestion, false) && m_running && AskCancel())
            m_closeAfterRun = true;
    });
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
    const ContentsModel& contents = lvwUnPack->contents();
    staPanel[0]->setText(Q("ﾌｧｲﾙ数:" + FormatGrouped(static_cast<int64_t>(contents.rowCount()))));
    staPanel[1]->setText(Q("合計ｻｲｽﾞ:" + FormatGrouped(contents.TotalSize())));
}

void frmMain::PlaceProgressBar() {
    FitProgressBar();
    prgProgress->setValue(0);
}

void frmMain::FitProgressBar() {
    // Settle the layouts first, so the panel's place is known before the window shows.
    if (layout() != nullptr)
        layout()->activate();
    if (statusBar()->layout() != nullptr)
        statusBar()->layout()->activate();
    const QRect bar = statusBar()->geometry();
    const QRect panel(staPanel[2]->mapTo(this, QPoint(0, 0)), staPanel[2]->size());
    prgProgress->setGeometry(panel.left() + 2, bar.top() + 3, panel.width() - 3, bar.height() - 4);
    prgProgress->raise();
}

void frmMain::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The tab control takes the window's room beyond the design's, down to the status bar.
    const QSize more = size() - minimumSize();
    SSTab1->setGeometry(QRect(
        QPoint(0, 0), kDesignTabs + QSize(std::max(0, more.width()), std::max(0, more.height()))));
    FitProgressBar();
    if (fraRun->isVisible())
        PlaceRunPanel();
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
    ReadWindowPlace(path);
}

// The window's place in a section of its own, beside the design's keys: its
// frame's top left corner and its size, in the desktop's pixels.
namespace {
constexpr const char* kWindowSection = "Window";

bool ReadNumber(const char* key, const std::string& path, int& value) {
    const std::string text = ReadIniString(kWindowSection, key, "", path);
    bool ok = false;
    const int number = QString::fromStdString(text).trimmed().toInt(&ok);
    if (ok)
        value = number;
    return ok;
}
}  // namespace

void frmMain::ReadWindowPlace(const std::string& path) {
    int width = 0;
    int height = 0;
    if (ReadNumber("Width", path, width) && ReadNumber("Height", path, height))
        resize(size().expandedTo(QSize(width, height)));
    int left = 0;
    int top = 0;
    if (ReadNumber("Left", path, left) && ReadNumber("Top", path, top)) {
        // Only onto a screen there is now: a place on a screen since taken
        // away leaves the window where the desktop puts it.
        const QRect place(QPoint(left, top), size());
        for (const QScreen* screen : QGuiApplication::screens()) {
            const QRect shown = screen->availableGeometry().intersected(place);
            if (shown.width() >= 100 && shown.height() >= 50) {
                move(left, top);
                break;
            }
        }
    }
    int maximized = 0;
    if (ReadNumber("Maximized", path, maximized) && maximized != 0)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void frmMain::WriteSettings() {
    const std::string path = settingsPath();
    PrepareSettingsFolder(path);
    WriteIniString("Option", "TopMost", chkTopMost->isChecked() ? "1" : "0", path);
    WriteIniString("Pack", "Crypt", chkCipher->isChecked() ? "1" : "0", path);
    WriteIniString("Pack", "Time & Attr", chkTime->isChecked() ? "1" : "0", path);
    // A maximized window keeps the place it had before, to come back to.
    const bool maximized = isMaximized();
    if (!maximized) {
        WriteIniString(kWindowSection, "Left", std::to_string(x()), path);
        WriteIniString(kWindowSection, "Top", std::to_string(y()), path);
        WriteIniString(kWindowSection, "Width", std::to_string(width()), path);
        WriteIniString(kWindowSection, "Height", std::to_string(height()), path);
    }
    WriteIniString(kWindowSection, "Maximized", maximized ? "1" : "0", path);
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
    // Not while a run goes on: the close box asks to stop it (after the
    // overwrite question's answer, when that is open), and the window closes
    // once the run has ended.
    if (m_running) {
        event->ignore();
        if (OverwriteQuestionOpen())
            m_closeAfterQuestion = true;
        else if (AskCancel())
            m_closeAfterRun = true;
        return;
    }
    WriteSettings();
    // The overwrite dialog, only hidden between questions, goes with the window.
    m_question.CloseDialog();
    event->accept();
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
    ArchiveHeader header;
    return ProbeArchiveHeader(path, header);
}

}  // namespace

namespace {

QStringList Absolute(const QStringList& paths) {
    QStringList absolute;
    for (const QString& path : paths)
        absolute.push_back(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    return absolute;
}

}  // namespace

void frmMain::OpenPaths(const QStringList& paths) {
    if (paths.isEmpty())
        return;
    if (windowHandle() == nullptr || !windowHandle()->isExposed()) {
        m_waitingPaths += paths;
        return;
    }
    const QStringList absolute = Absolute(paths);
    if (absolute.size() == 1 && LooksLikeArchive(absolute.front())) {
        SSTab1->setCurrentIndex(1);
        lvwUnPack_OLEDragDrop(absolute);
    } else {
        SSTab1->setCurrentIndex(0);
        lvwPack_OLEDragDrop(absolute, false);
    }
}

void frmMain::PackPaths(const QStringList& paths) {
    SSTab1->setCurrentIndex(0);
    if (!paths.isEmpty())
        lvwPack_OLEDragDrop(Absolute(paths), false);
}

void frmMain::OpenArchive(const QString& path) {
    SSTab1->setCurrentIndex(1);
    if (!path.isEmpty())
        lvwUnPack_OLEDragDrop(Absolute({path}));
}

void frmMain::RestoreHere(const QString& path) {
    const QString archive = Absolute({path}).front();
    OpenArchive(archive);
    // A refused drop has said why; there is nothing to restore.
    if (lvwUnPack->property("Tag").toString() != archive)
        return;
    txtUnPack->setText(RestoreHereFolder(archive));
    cmdUnPack_Click();
}

QString frmMain::RestoreHereFolder(const QString& archive) {
    const QFileInfo info(archive);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString folder = dot > 0 ? name.left(dot) : name + QStringLiteral(" (復元)");
    return QDir(info.absolutePath()).filePath(folder);
}

void frmMain::SetDefaultUnpackFolder(const QString& folder) {
    txtUnPack->setText(folder);
    m_suggestedUnpackFolder = folder;
}

void frmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (windowHandle() != nullptr)
        windowHandle()->installEventFilter(this);
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    // Once the window manager has put the window on the screen.
    if (watched == windowHandle() && event->type() == QEvent::Expose &&
        windowHandle()->isExposed() && !m_waitingPaths.isEmpty()) {
        QTimer::singleShot(0, this, [this] {
            const QStringList paths = std::exchange(m_waitingPaths, {});
            OpenPaths(paths);
        });
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- Open commands ----

void frmMain::mnuOpen_Click() {
    // Not while a run goes on: the window's own shortcuts outlive its
    // disabled contents.
    if (m_running)
        return;
    if (SSTab1->currentIndex() == 0) {
        if (dlgPack_Add->exec() == QDialog::Accepted && !dlgPack_Add->selectedFiles().isEmpty())
            lvwPack_OLEDragDrop(dlgPack_Add->selectedFiles(), false);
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
        lvwPack_OLEDragDrop(dlgPack_AddFolder->selectedFiles(), false);
}

}  // namespace harvelin
