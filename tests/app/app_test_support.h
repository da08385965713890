// Helpers for the window tests: a fresh program folder per test, file drops
// and right presses delivered as real events, and a driver that answers the
// message boxes, frmMsg and the file dialog while they are modal.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frm_main.h"
#include "ui.h"

class QAbstractButton;
class QFileDialog;
class QMenu;
class QWidget;

namespace harvelin::apptest {

// What the driver saw of one modal window.
struct Seen {
    QString kind;  // "box", "frmMsg", "file"
    QString title;
    QString text;                    // box text, or frmMsg's txtName
    QString details;                 // box: the informative text under it, as plain text
    bool openFolderOffered = false;  // box: it has the button that opens the folder
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString newNameShown;        // frmMsg: txtNewName when it appeared
    bool boxTicked = false;      // frmMsg: chkNewName when it appeared
    bool yesAllEnabled = false;  // frmMsg: cmdYesAll when it appeared
    bool mainTopMost = false;    // frmMain's stays-on-top state at that moment
    QString focus;               // frmMsg: the control holding the focus when it appeared
    QPointF offCentre;           // frmMsg, box: its centre less frmMain's centre
    bool mainShown = false;      // box: frmMain was on the screen when it appeared
};

// CloseBox closes frmMsg by its title bar's close box, Escape by the key.
enum class Reply {
    Ok,
    Yes,
    No,
    YesToAll,
    NoToAll,
    NewName,
    NewNameThenUntick,
    NewNameThenNo,
    CloseBox,
    Escape,     // frmMsg: the Escape key
    OpenFolder  // a box's button that opens the folder
};

struct Step {
    Reply reply = Reply::Ok;
    std::function<void()> first;  // frmMsg: done while it is open, before the reply
    QString newName;              // for the NewName replies
    std::function<void(QFileDialog&)> fileDialog;  // for the save dialog
};

// Polls for the active modal window and answers it with the next step; a
// window with no step left is answered Ok / No / cmdNo and counted as unexpected.
class ModalDriver : public QObject {
  public:
    explicit ModalDriver(frmMain* main = nullptr);
    ~ModalDriver() override;
    ModalDriver& Then(Reply reply, const QString& newName = QString());
    ModalDriver& ThenFileDialog(std::function<void(QFileDialog&)> act);
    // frmMsg: `first` while the question is open (a close request of the
    // main window, say), then `reply`.
    ModalDriver& ThenAfter(std::function<void()> first, Reply reply);

    std::vector<Seen> seen;
    int unexpected = 0;
    // Buttons pressed by giving them the focus and pressing Enter, not by the mouse.
    bool byKeyboard = false;
    bool finished() const { return m_steps.empty(); }

  private:
    void Poll();
    void AnswerBox(QMessageBox& box);
    void AnswerOverwrite(QWidget& dialog);
    void Press(QAbstractButton* button);
    Step Next(Reply fallback);

    frmMain* m_main;
    std::deque<Step> m_steps;
    QTimer m_timer;
    bool m_busy = false;
};

// A program folder of its own, so parallel tests never share Setting.ini.
class Sandbox {
  public:
    Sandbox();
    QString path(const QString& relative = QString()) const;
    std::string spath(const QString& relative = QString()) const;
    // Writes a file (creating its folders), returns its full path.
    QString Write(const QString& relative, const QByteArray& bytes) const;
    QString MakeFolder(const QString& relative) const;
    std::unique_ptr<frmMain> Start() const;  // Main() on this folder

  private:
    QTemporaryDir m_dir;
};

QByteArray ReadAll(const QString& path);
QByteArray Pattern(int size, int seed);

// A drop of local file URLs on a list's viewport, as a file manager sends it.
void DropFiles(QWidget& list, const QStringList& paths);
// A right press on the pack list's viewport, with `act` run on the menu while it is open.
void RightPressWithMenu(frmMain& window, const std::function<void(QMenu&)>& act);
void ClickMenuItem(QMenu& menu, const QString& objectName);
void Click(QWidget* widget);

// An archive written by the engine, without the window.
bool WriteTestArchive(const std::vector<std::string>& folders,
                      const std::vector<std::string>& names, const std::string& target,
                      int32_t options, const std::string& password = std::string());

// Restores an archive into an empty folder without the window; the result of ExtractArchive.
int32_t ExtractQuietly(const std::string& archive, const std::string& destination,
                       const std::string& password);

// The texts of the list's rows, column by column, "|" between columns.
QStringList Rows(QWidget& list);
QString PanelText(frmMain& window, int panel);

}  // namespace harvelin::apptest
