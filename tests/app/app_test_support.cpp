#include "app_test_support.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTextDocumentFragment>
#include <QUrl>

#include "extractor.h"
#include "startup.h"
#include "writer.h"

namespace harvelin::apptest {

namespace {

class QuietWindow : public BusyWindow {
  public:
    void SetEnabled(bool) override {}
    void SetPointer(Pointer) override {}
    void Repaint() override {}
};

class QuietMessages : public Messages {
  public:
    MsgAnswer Show(const std::string&, const std::string&, MsgIcon, MsgButtons) override {
        return MsgAnswer::Ok;
    }
    void Beep() override {}
};

// Answers No at once, so a stray question shows up as a warning in the test log and does not leave
// the run waiting.
class NoQuestion : public OverwriteQuestion {
  public:
    void Ask(AnswerVariables& answers) override {
        qWarning("unexpected overwrite question: %s", answers.ConflictPath.c_str());
        ApplyOverwriteAnswer(answers, OverwriteAnswer::No);
    }
};

}  // namespace

ModalDriver::ModalDriver(frmMain* main) : m_main(main) {
    connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
    m_timer.start(5);
}

ModalDriver::~ModalDriver() {
    m_timer.stop();
}

ModalDriver& ModalDriver::Then(Reply reply, const QString& newName) {
    m_steps.push_back(Step{reply, {}, newName, {}});
    return *this;
}

// Reply::Ok only fills the slot: for a file dialog Poll looks at the callback alone. Should a
// message box turn up instead, this step answers it with Ok.
ModalDriver& ModalDriver::ThenFileDialog(std::function<void(QFileDialog&)> act) {
    m_steps.push_back(Step{Reply::Ok, {}, QString(), std::move(act)});
    return *this;
}

ModalDriver& ModalDriver::ThenAfter(std::function<void()> first, Reply reply) {
    m_steps.push_back(Step{reply, std::move(first), QString(), {}});
    return *this;
}

// An empty queue still yields a usable step, so a surprise window gets closed and the test fails
// on the count, not by hanging.
Step ModalDriver::Next(Reply fallback) {
    if (m_steps.empty()) {
        ++unexpected;
        return Step{fallback, {}, QString(), {}};
    }
    Step step = m_steps.front();
    m_steps.pop_front();
    return step;
}

void ModalDriver::Poll() {
    // Answering can process events and let the timer tick again; without this guard one window
    // could use up two steps. It also means that a step's callback must not wait on another modal
    // window, because this driver would not answer it.
    if (m_busy)
        return;
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible())
        return;
    m_busy = true;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        AnswerBox(*box);
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        Seen s;
        s.kind = QStringLiteral("file");
        s.title = dialog->windowTitle();
        seen.push_back(s);
        Step step = Next(Reply::No);
        // A step queued with Then carries no callback, so it cancels the dialog just as an empty
        // queue does.
        if (step.fileDialog) {
            step.fileDialog(*dialog);
        } else {
            dialog->reject();
        }
    } else if (modal->objectName() == QStringLiteral("frmMsg")) {
        AnswerOverwrite(*modal);
    }
    m_busy = false;
}

void ModalDriver::AnswerBox(QMessageBox& box) {
    Seen s;
    s.kind = QStringLiteral("box");
    s.title = box.windowTitle();
    s.text = box.text();
    // The informative text may hold markup; tests compare the words a user would read.
    s.details = QTextDocumentFragment::fromHtml(box.informativeText()).toPlainText();
    auto* open = box.findChild<QPushButton*>(QStringLiteral("cmdOpenFolder"));
    s.openFolderOffered = open != nullptr;
    s.icon = box.icon();
    s.mainTopMost = m_main != nullptr && m_main->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (m_main != nullptr) {
        s.mainShown = m_main->isVisible();
        s.offCentre = QPointF(box.frameGeometry().center() - m_main->frameGeometry().center());
    }
    seen.push_back(s);
    const bool yesNo = box.button(QMessageBox::Yes) != nullptr;
    Step step = Next(yesNo ? Reply::No : Reply::Ok);
    // Stays null if the box lacks the requested button, or if the reply is one meant for frmMsg,
    // such as YesToAll.
    QAbstractButton* button = nullptr;
    if (step.reply == Reply::Yes)
        button = box.button(QMessageBox::Yes);
    if (step.reply == Reply::No)
        button = box.button(QMessageBox::No);
    if (step.reply == Reply::Ok)
        button = box.button(QMessageBox::Ok);
    if (step.reply == Reply::OpenFolder)
        button = open;
    if (button == nullptr) {
        // The step does not fit this box: count it and close the box sensibly.
        ++unexpected;
        button = yesNo ? box.button(QMessageBox::No) : box.button(QMessageBox::Ok);
    }
    Press(button);
}

void ModalDriver::Press(QAbstractButton* button) {
    if (!byKeyboard) {
        QTest::mouseClick(button, Qt::LeftButton);
        return;
    }
    // Focus comes first: an auto-default button in a dialog becomes the default one when focused,
    // and Return presses that.
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Return);
}

void ModalDriver::AnswerOverwrite(QWidget& dialog) {
    // The dialog must contain all four controls under these object names.
    auto* txtName = dialog.findChild<QLineEdit*>(QStringLiteral("txtName"));
    auto* txtNewName = dialog.findChild<QLineEdit*>(QStringLiteral("txtNewName"));
    auto* chkNewName = dialog.findChild<QCheckBox*>(QStringLiteral("chkNewName"));
    auto* cmdYesAll = dialog.findChild<QPushButton*>(QStringLiteral("cmdYesAll"));
    Seen s;
    s.kind = QStringLiteral("frmMsg");
    s.title = dialog.windowTitle();
    s.text = txtName->text();
    s.newNameShown = txtNewName->text();
    s.boxTicked = chkNewName->isChecked();
    s.yesAllEnabled = cmdYesAll->isEnabled();
    s.focus = dialog.focusWidget() != nullptr ? dialog.focusWidget()->objectName() : QString();
    // QRectF keeps half pixels: a frame 100 wide at x = 0 has its centre at 50.0 here, while
    // QRect::center, used for message boxes, gives 49.
    if (m_main != nullptr)
        s.offCentre =
            QRectF(dialog.frameGeometry()).center() - QRectF(m_main->frameGeometry()).center();
    s.mainTopMost = m_main != nullptr && m_main->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    seen.push_back(s);
    Step step = Next(Reply::No);
    // Runs after the state is recorded, so `seen` shows the question as it first appeared. The
    // dialog must still be open afterwards, as the reply acts on it.
    if (step.first)
        step.first();
    // Also covers replies that have no button here, such as Ok.
    const char* button = "cmdNo";
    switch (step.reply) {
        case Reply::Yes:
            button = "cmdYes";
            break;
        case Reply::YesToAll:
            button = "cmdYesAll";
            break;
        case Reply::NoToAll:
            button = "cmdNoAll";
            break;
        case Reply::NewName:
        case Reply::NewNameThenUntick:
        case Reply::NewNameThenNo:
            // A check box reacts only on its indicator and label, so the click lands 6 pixels from
            // the left edge; the middle of a wide box could miss.
            QTest::mouseClick(chkNewName, Qt::LeftButton, {}, QPoint(6, chkNewName->height() / 2));
            // Typing replaces the selected text. With an empty newName nothing is typed and the
            // proposed name stays.
            txtNewName->selectAll();
            QTest::keyClicks(txtNewName, step.newName);
            if (step.reply == Reply::NewNameThenUntick) {
                QTest::mouseClick(chkNewName, Qt::LeftButton, {},
                                  QPoint(6, chkNewName->height() / 2));
            }
            // NewNameThenUntick ends on cmdYes with the name typed but the box clear;
            // NewNameThenNo leaves the box ticked and declines.
            button = step.reply == Reply::NewNameThenNo ? "cmdNo" : "cmdYes";
            break;
        case Reply::CloseBox:
            dialog.close();
            return;
        case Reply::Escape:
            QTest::keyClick(dialog.focusWidget() != nullptr ? dialog.focusWidget() : &dialog,
                            Qt::Key_Escape);
            return;
        default:
            break;
    }
    Press(dialog.findChild<QPushButton*>(QString::fromLatin1(button)));
}

// The folder is deleted with the Sandbox, so declare it before any window started on it: closing a
// window can still write settings there.
Sandbox::Sandbox() {
    m_dir.setAutoRemove(true);
}

QString Sandbox::path(const QString& relative) const {
    return relative.isEmpty() ? m_dir.path() : m_dir.path() + QLatin1Char('/') + relative;
}

std::string Sandbox::spath(const QString& relative) const {
    return path(relative).toStdString();
}

QString Sandbox::Write(const QString& relative, const QByteArray& bytes) const {
    const QString full = path(relative);
    QDir().mkpath(QFileInfo(full).path());
    QFile file(full);
    // Replaces an existing file. A failure aborts the whole test program, since later checks would
    // mean nothing without the file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write a test file");
    file.write(bytes);
    return full;
}

QString Sandbox::MakeFolder(const QString& relative) const {
    QDir().mkpath(path(relative));
    return path(relative);
}

std::unique_ptr<frmMain> Sandbox::Start() const {
    return Main(spath());
}

// A file that is missing or cannot be opened reads the same as an empty one.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Repeatable bytes: the same size and seed give the same data, so tests recompute what they
// expect. A shorter pattern is a prefix of a longer one with the same seed.
QByteArray Pattern(int size, int seed) {
    QByteArray bytes(size, '\0');
    uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, as the lowest bits of such a generator repeat quickly. With seed 0,
        // x starts at 1, becomes 1103527590, and the first byte is 0xC6.
        bytes[i] = static_cast<char>(x >> 16);
    }
    return bytes;
}

void DropFiles(QWidget& list, const QStringList& paths) {
    auto* view = qobject_cast<QAbstractItemView*>(&list);
    QWidget* target = view != nullptr ? view->viewport() : &list;
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls.push_back(QUrl::fromLocalFile(p));
    mime.setUrls(urls);
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // sendEvent returns only after the handlers have run, so `mime` can live on the stack. The
    // drop is sent whether or not the enter event was accepted.
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
}

void RightPressWithMenu(frmMain& window, const std::function<void(QMenu&)>& act) {
    bool done = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr || done)
            return;
        // Set before `act`, which may process events of its own.
        done = true;
        timer.stop();
        act(*menu);
    });
    timer.start(5);
    QWidget* viewport = window.lvwPack->viewport();
    QTest::mousePress(viewport, Qt::RightButton, {}, QPoint(20, 20));
    QTest::mouseRelease(viewport, Qt::RightButton, {}, QPoint(20, 20));
    timer.stop();
    if (!done)
        qWarning("the pack list's menu did not open");
}

void ClickMenuItem(QMenu& menu, const QString& objectName) {
    for (QAction* action : menu.actions()) {
        if (action->objectName() == objectName) {
            // A real click on the item's area both triggers the action and closes the menu, as a
            // user's click would.
            QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(action).center());
            return;
        }
    }
    qWarning("no menu item %s", qPrintable(objectName));
    // Closing the menu lets the code waiting on it continue when the item is missing.
    menu.close();
}

void Click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton);
}

bool WriteTestArchive(const std::vector<std::string>& folders,
                      const std::vector<std::string>& names, const std::string& target,
                      int32_t options, const std::string& password) {
    QuietWindow window;
    QuietMessages messages;
    return WriteArchive(window, messages, folders, names, target, ExistingTarget::Replace, options,
                        nullptr, password);
}

int32_t ExtractQuietly(const std::string& archive, const std::string& destination,
                       const std::string& password) {
    QuietWindow window;
    QuietMessages messages;
    NoQuestion question;
    AnswerVariables answers;
    // A local copy keeps the caller's string out of the engine's reach.
    std::string folder = destination;
    return ExtractArchive(window, messages, question, answers, archive, folder, nullptr, password);
}

QStringList Rows(QWidget& list) {
    QStringList rows;
    // Reads the model, not the screen, so rows scrolled out of view are included and a sorted list
    // gives its sorted order. `list` must be an item view.
    const QAbstractItemModel* model = qobject_cast<QAbstractItemView*>(&list)->model();
    for (int i = 0; i < model->rowCount(); ++i) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c)
            cells << model->index(i, c).data().toString();
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

QString PanelText(frmMain& window, int panel) {
    // Panels count from 1 and the array from 0: panel 1 is staPanel[0].
    return window.staPanel[panel - 1]->text();
}

}  // namespace harvelin::apptest
