// frmMain: the one main window, with the pack tab, the restore tab and the
// settings tab, and the handlers of their controls. One class, defined by
// part: frm_main.cpp the frame (every tab's controls, the status bar, the
// settings, the paths given to the program), frm_main_pack.cpp the pack
// tab, frm_main_unpack.cpp the restore tab.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "close_requests.h"
#include "contents_list.h"
#include "engine_bridge.h"
#include "errors.h"
#include "file_drop_list.h"
#include "frm_msg.h"
#include "notifier.h"
#include "platform/platform.h"
#include "run/run_options.h"
#include "run_gauge.h"
#include "ui.h"

class QAction;
class QCheckBox;
class QFileDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace harvelin {

class frmMain : public QMainWindow {
    Q_OBJECT
  public:
    // `programFolder` holds Setting.ini and Harvelin.ico; empty means the
    // folder of the running program.
    explicit frmMain(const std::string& programFolder = std::string());
    ~frmMain() override;

    const std::string& programFolder() const { return m_programFolder; }
    std::string settingsPath() const;
    AnswerVariables& answers() { return m_answers; }
    // What the window's scans, looks, packs and restores run with: main sets
    // the thread count the environment asks for, a test the one it checks.
    void SetRunOptions(const RunOptions& run) { m_run = run; }
    const RunOptions& runOptions() const { return m_run; }
    // The overwrite dialog, once the first question has created it.
    frmMsg* overwriteDialog() const { return m_question.dialog(); }

    // Status bar.
    void ShowTotalsOf(QTreeWidget* list);
    void ShowPackTotals();
    void ClearTotals();
    void ShowUnpackTotals();
    // Lays the progress bar over the third status panel.
    void PlaceProgressBar();

    // Setting.ini: read once by Main, written at every close.
    void ReadSettings();
    void WriteSettings();
    // The size, place and maximized state of [Window]; a size below the
    // design's and a place off every screen are not taken.
    void ReadWindowPlace(const std::string& path);

    // Paths given to the program (its command line, Ctrl+O) taken exactly as a
    // drop: one archive (a file named *.pac or one whose header reads as an
    // archive) goes to the restore tab's list, anything else to the pack list,
    // whose drop refuses what it cannot use. Relative paths are taken from the
    // current folder.
    void OpenPaths(const QStringList& paths);
    // The file managers' actions (harvelin --pack, --restore, --restore-here).
    // "Harvelin で結合…": the paths on the pack list, taken as a drop.
    void PackPaths(const QStringList& paths);
    // "復元先を指定して復元…": the archive on the restore tab, taken as a drop.
    void OpenArchive(const QString& path);
    // "ここに復元": the archive taken as a drop, then restored by the restore
    // command into RestoreHereFolder(), with its checks, questions and result.
    void RestoreHere(const QString& path);
    // Beside the archive, named after it without its extension: a/x.pac
    // restores into a/x; a name with no extension gets " (復元)" added.
    static QString RestoreHereFolder(const QString& archive);

    // The restore folder startup puts in the box (the desktop). Until the user
    // names another, each accepted archive puts its own folder there instead.
    void SetDefaultUnpackFolder(const QString& folder);
    // The pack target beside the files while the user has named none: when
    // every row of the pack list has one base folder, that folder and the
    // first row's dropped name (a folder's name, or a file's without its
    // extension) with ".pac", numbered " (2)", " (3)"... past existing files;
    // else nothing.
    void SuggestPackTarget();

    // A run that lasted at least this long and ended while the window was not
    // the active one is also told through the desktop's notifications.
    void SetNotifier(std::unique_ptr<RunNotifier> notifier, int longRunMs);

    // Handlers.
    void SSTab1_Click();
    void chkCipher_Click();
    void chkTopMost_Click();
    // `dropped` false: the paths were given or picked, and a refusal does
    // not speak of a drop.
    void lvwPack_OLEDragDrop(const QStringList& paths, bool dropped = true);
    void lvwPack_MouseDown(Qt::MouseButton button, const QPoint& globalPos);
    void mnuPackKill_Click(int index);
    void cmdPack_Click();
    void cmdPack_Save_Click();
    void lvwUnPack_OLEDragDrop(const QStringList& paths);
    void cmdUnPack_Click();
    void cmdUnPack_Save_Click();
    // The selected rows of the contents list restored, as a drag of them
    // starts, into a folder of their own below DragFolder(); the files and
    // folders made there, or none when nothing was restored.
    QStringList lvwUnPack_DragOut();
    // The private folder that drags restore into, made at the first drag and
    // removed with the window; empty before.
    QString DragFolder() const;
    // Removes the drag folders that killed windows left behind.
    static void RemoveLeftDragFolders();
    // Ctrl+O: files for the pack list, or an archive for the restore tab;
    // Ctrl+Shift+O: a folder for the pack list. Each is taken as a drop of
    // what was picked.
    void mnuOpen_Click();
    void mnuOpenFolder_Click();

    // Controls, named as the design names them (also their object names).
    QTabWidget* SSTab1;
    QLabel* staPanel[3];
    QProgressBar* prgProgress;
    FileDropList* lvwPack;
    QGroupBox* fraPack;
    QCheckBox* chkCipher;
    QLineEdit* txtCipherPass;
    QCheckBox* chkTime;
    QLabel* lblPack_Save;
    QLineEdit* txtPack_Save;
    QPushButton* cmdPack_Save;
    QFileDialog* dlgPack_Save;
    QPushButton* cmdPack;
    ContentsList* lvwUnPack;
    QGroupBox* fraUnPack;
    QLabel* lblUnCipherPass;
    QLineEdit* txtUnCipherPass;
    QLabel* lblUnPack;
    QLineEdit* txtUnPack;
    QPushButton* cmdUnPack_Save;
    QPushButton* cmdUnPack;
    QGroupBox* fraSetting;
    QCheckBox* chkTopMost;
    QGroupBox* fraVer;
    QLabel* picIcon;
    QLabel* lblVer;
    QLabel* lblProgramer;
    QMenu* mnuPack;
    QAction* mnuOpen;
    QAction* mnuOpenFolder;
    QFileDialog* dlgPack_Add;
    QFileDialog* dlgPack_AddFolder;
    QFileDialog* dlgUnPack_Open;

    // Opens a folder in the file manager from a restore's result box; the
    // desktop's handler of folders when empty.
    std::function<void(const QString& folder)> folderOpener;

    // While a run goes on, over the tab's options and command button: the
    // file at work, bytes done of the total with the speed, the time left,
    // and 中止, which asks to stop as Escape does.
    QFrame* fraRun;
    QLabel* lblRunFile;
    QLabel* lblRunBytes;
    QLabel* lblRunLeft;
    QPushButton* cmdStop;
    // Brings fraRun's texts up to the run's position; a timer calls it
    // four times a second during a run.
    void ShowRunProgress();

    // While a run goes on: asks "処理を中止しますか？"; はい stops the run at its
    // next check. True when the user chose to stop.
    bool AskCancel();
    // True while the overwrite question waits for its answer.
    bool OverwriteQuestionOpen() const;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Each tab's controls, built beside their handlers, and their handlers
    // connected once the window's controls are all there.
    QWidget* BuildPackTab();
    QWidget* BuildUnpackTab();
    void ConnectPackTab();
    void ConnectUnpackTab();
    void Warn(const std::string& text);
    void ShowFailure(const Error& error, const std::string& title);
    // Runs a pack or restore on a worker thread while the window goes on
    // handling its events; returns when the run has ended, with the bar at 0.
    // `list` holds the run's files or entries in its order (name in column
    // 0, size in column 1) for fraRun's texts; none shows only 中止.
    void RunInBackground(const std::function<void()>& work, const QTreeWidget* list = nullptr);
    // The same for a restore of the archive on the contents list, whose
    // entries it takes in the archive's order, whatever the view's.
    void RunInBackground(const std::function<void()>& work, const ContentsModel& contents);
    // A run's files or entries in its order, for fraRun's texts.
    struct RunRows {
        std::vector<int64_t> sizes;
        std::function<QString(size_t)> name;  // none: only 中止 is shown
    };
    void RunRowsInBackground(const std::function<void()>& work, RunRows rows);
    void StartRunPanel(RunRows rows);
    // After a run's result box: the focus back on the control that held it
    // when the run started (the button pressed), if it can take it.
    void ReturnFocus();
    void PlaceRunPanel();
    // Lays the progress bar over the third status panel, its value kept.
    void FitProgressBar();
    // After a run's result is known: "処理を中止しました。" when it was
    // stopped, else the design's success or failure box; then the close
    // asked for during the run.
    void ReportRun(bool succeeded, const char* success, const char* failure);
    // The result's text as a desktop notification, when the run was long and
    // the window is not the active one.
    void NotifyIfAway(const std::string& text);
    // A restore's result box: the design's box as ReportRun shows it, the
    // first failure on the line under its text, the counts below, and a
    // button that opens `folder` when it exists.
    void ShowRestoreResult(bool succeeded, const std::string& failure, const std::string& counts,
                           const QString& folder);

    std::string m_programFolder;
    AnswerVariables m_answers;
    RunOptions m_run;
    // Declared before the run's interfaces, which hold it.
    CancelRequest m_cancel;
    WidgetBusyWindow m_busy;
    BoxMessages m_messages;
    DialogQuestion m_question;
    WidgetProgressBar* m_progress = nullptr;
    // What a run on the worker thread is given: the interfaces above, each
    // call made on this window's thread.
    WindowThreadBusyWindow m_runBusy;
    WindowThreadMessages m_runMessages;
    WindowThreadQuestion m_runQuestion;
    std::unique_ptr<WindowThreadProgressBar> m_runProgress;
    bool m_running = false;
    // Paths given before the window is on the screen, taken once it is, so
    // that a refusal's box opens over it.
    QStringList m_waitingPaths;
    QPointer<QWidget> m_focusBeforeRun;
    RunGauge m_gauge;
    RunRows m_runRows;
    QElapsedTimer m_runClock;
    QTimer* m_runTimer = nullptr;
    bool m_askingCancel = false;
    bool m_closeAfterRun = false;
    // A close asked for while the overwrite question was open: the stop
    // question follows its answer.
    bool m_closeAfterQuestion = false;
    std::unique_ptr<BlockedCloseWatch> m_closeWatch;
    QString m_lastSaveName;
    // What the program itself last put in the target and folder boxes; a box
    // holding anything else was named by the user.
    QString m_suggestedTarget;
    QString m_suggestedUnpackFolder;
    std::unique_ptr<RunNotifier> m_notifier = std::make_unique<DesktopNotifier>();
    int m_longRunMs = 10000;
    qint64 m_runMs = 0;
    std::unique_ptr<QTemporaryDir> m_dragRoot;
    int m_drags = 0;
};

}  // namespace harvelin
