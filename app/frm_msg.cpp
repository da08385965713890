/*
 * Puts the overwrite question to the user and holds the caller until it is answered.
 * DialogQuestion::Ask creates the dialog at the first question and reuses it afterwards; Prepare
 * points it at the caller's AnswerVariables, and exec() then blocks. A button handler or
 * closeEvent writes the answer into that same object, and hiding the dialog ends exec(), so the
 * answer is in place when Ask returns. The object is borrowed, so it must stay alive while the
 * dialog is shown.
 */
#include "frm_msg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

#include "accessible_names.h"
#include "file_utils.h"
#include "form_geometry.h"
#include "keyboard.h"
#include "layout.h"

namespace harvelin {

frmMsg::frmMsg(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmMsg"));
    setWindowTitle(QStringLiteral("Harvelin"));
    setModal(true);
    setWindowModality(Qt::ApplicationModal);
    ShowFocusAlways(*this);

    // Created in tab order.
    lblMsg = new QLabel(QStringLiteral("下記のファイルが既に存在しています。上書き保存しますか？"),
                        this);
    lblMsg->setObjectName(QStringLiteral("lblMsg"));
    // The question is as wide as the font in use makes it, never cut; the
    // dialog widens to keep the design's margin on its right.
    lblMsg->move(Twips(120, 120, 0, 0).topLeft());
    lblMsg->adjustSize();
    HeightenToText(*lblMsg, lblMsg->text());
    const QSize design = TwipsSize(4920, 1680);
    // QRect::right() is left + width - 1, so the added 1 gives the first pixel past the label, and
    // the margin is counted from there.
    setFixedSize(std::max(design.width(), lblMsg->geometry().right() + 1 + TwipsToPixels(120)),
                 design.height());
    txtName = new QLineEdit(this);
    txtName->setObjectName(QStringLiteral("txtName"));
    txtName->setGeometry(Twips(120, 360, 4695, 270));
    txtName->setReadOnly(true);
    QPalette face = txtName->palette();
    face.setColor(QPalette::Base, face.color(QPalette::Button));
    txtName->setPalette(face);

    auto button = [this](const char* name, const QString& text, QRect rect) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(rect);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a text
        // box would then press one of them and give an answer nobody chose.
        b->setAutoDefault(false);
        b->setDefault(false);
        PressOnEnter(*b);
        return b;
    };
    cmdYes = button("cmdYes", QStringLiteral("はい"), Twips(120, 1200, 975, 375));
    cmdYesAll = button("cmdYesAll", QStringLiteral("すべてはい"), Twips(1200, 1200, 1215, 375));
    cmdNo = button("cmdNo", QStringLiteral("いいえ"), Twips(2520, 1200, 975, 375));
    cmdNoAll = button("cmdNoAll", QStringLiteral("すべていいえ"), Twips(3600, 1200, 1215, 375));
    chkNewName = new QCheckBox(QStringLiteral("別名で保存"), this);
    chkNewName->setObjectName(QStringLiteral("chkNewName"));
    chkNewName->setGeometry(Twips(120, 720, 1215, 255));
    txtNewName = new QLineEdit(this);
    txtNewName->setObjectName(QStringLiteral("txtNewName"));
    txtNewName->setGeometry(Twips(1440, 720, 3375, 270));
    NameControls(*this);

    connect(chkNewName, &QCheckBox::toggled, this, [this] { chkNewName_Click(); });
    connect(cmdYes, &QPushButton::clicked, this, [this] { cmdYes_Click(); });
    connect(cmdYesAll, &QPushButton::clicked, this, [this] { cmdYesAll_Click(); });
    connect(cmdNo, &QPushButton::clicked, this, [this] { cmdNo_Click(); });
    connect(cmdNoAll, &QPushButton::clicked, this, [this] { cmdNoAll_Click(); });
}

void frmMsg::Prepare(AnswerVariables& answers) {
    m_answers = &answers;
    answers.UseNewName = false;
    {
        // The handler is called by hand below instead of through toggled: at the first question
        // the box is already unticked, so setChecked(false) would emit nothing and the name box
        // would keep its editable look.
        const QSignalBlocker block(chkNewName);
        chkNewName->setChecked(false);
    }
    chkNewName_Click();
    txtName->setText(QString::fromStdString(answers.ConflictPath));
    txtNewName->setText(QString::fromStdString(FileNameOf(answers.ConflictPath)));
    // The dialog is reused, so without this the focus could still be on the button pressed for the
    // previous file.
    txtName->setFocus();
}

void frmMsg::chkNewName_Click() {
    const bool ticked = chkNewName->isChecked();
    QPalette palette = txtNewName->palette();
    // The colours come from the application's default palette, because the box's own Base may
    // already have been replaced by an earlier call.
    palette.setColor(QPalette::Base, ticked ? QPalette().color(QPalette::Base)
                                            : QPalette().color(QPalette::Button));
    txtNewName->setPalette(palette);
    txtNewName->setReadOnly(!ticked);
    // A typed name can serve one file only, so it is not combined with an answer for all files.
    cmdYesAll->setEnabled(!ticked);
    if (m_answers != nullptr)
        m_answers->UseNewName = ticked;
}

void frmMsg::cmdYes_Click() {
    if (m_answers != nullptr) {
        if (m_answers->UseNewName) {
            ApplyOverwriteAnswer(*m_answers, OverwriteAnswer::YesWithNewName,
                                 txtNewName->text().toStdString());
        } else {
            ApplyOverwriteAnswer(*m_answers, OverwriteAnswer::Yes);
        }
    }
    // This must be hide() and not close(): closeEvent would find the dialog still visible and
    // record No over the answer just given.
    hide();
}

void frmMsg::cmdYesAll_Click() {
    if (m_answers != nullptr)
        ApplyOverwriteAnswer(*m_answers, OverwriteAnswer::YesToAll);
    hide();
}

void frmMsg::cmdNo_Click() {
    if (m_answers != nullptr)
        ApplyOverwriteAnswer(*m_answers, OverwriteAnswer::No);
    hide();
}

void frmMsg::cmdNoAll_Click() {
    if (m_answers != nullptr)
        ApplyOverwriteAnswer(*m_answers, OverwriteAnswer::NoToAll);
    hide();
}

// A hidden dialog can receive a close event too, through CloseDialog; the visibility test then
// leaves the answers of an earlier question untouched.
void frmMsg::closeEvent(QCloseEvent* event) {
    // Only the window manager closes it while a question is open: answer No,
    // the choice that writes nothing.
    if (isVisible() && m_answers != nullptr)
        ApplyOverwriteAnswer(*m_answers, OverwriteAnswer::No);
    event->accept();
    // QDialog's handler rejects a visible dialog, which hides it and ends exec(). The answer has
    // to be recorded before this, while isVisible() is still true.
    QDialog::closeEvent(event);
}

void frmMsg::keyPressEvent(QKeyEvent* event) {
    // Escape is the close box from the keyboard: No, as closeEvent answers.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        // QDialog's own Escape handling calls reject(), which would hide the dialog without
        // recording No.
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

// The dialog is also a child of the main window, which deletes its children, so this object must
// be destroyed before the window's QWidget part is. Before the first question the pointer is null
// and nothing is deleted.
DialogQuestion::~DialogQuestion() {
    delete m_dialog;
}

void DialogQuestion::Ask(AnswerVariables& answers) {
    if (m_dialog == nullptr)
        m_dialog = new frmMsg(&m_mainWindow);
    m_dialog->Prepare(answers);
    const QRect owner = m_mainWindow.frameGeometry();
    QRect own = m_dialog->frameGeometry();
    // Before its first showing the dialog has no frame yet: reckon with one
    // like the main window's, so that the first question is centred too.
    if (own == m_dialog->geometry()) {
        const QRect inner = m_mainWindow.geometry();
        // For example, a main window framed at (100,100) sized 800x630, with its inside at
        // (101,129) sized 798x600, gives margins of 1, 29, 1 and 1; a 300x100 dialog is then
        // reckoned as 302x130.
        own = own.marginsAdded(QMargins(inner.left() - owner.left(), inner.top() - owner.top(),
                                        owner.right() - inner.right(),
                                        owner.bottom() - inner.bottom()));
    }
    FormRect form{static_cast<double>(own.x()), static_cast<double>(own.y()),
                  static_cast<double>(own.width()), static_cast<double>(own.height())};
    FormRect ownerRect{static_cast<double>(owner.x()), static_cast<double>(owner.y()),
                       static_cast<double>(owner.width()), static_cast<double>(owner.height())};
    QSize screen(1024, 768);
    if (QScreen* s = QGuiApplication::primaryScreen())
        screen = s->size();
    FormPos pos = CenterForm(form, &ownerRect, screen.width(), screen.height());
    // move() places a top-level window by its frame corner, which is why frame rectangles are used
    // above.
    m_dialog->move(pos.left, pos.top);
    // The result code is ignored, since the answer travels in the AnswerVariables.
    m_dialog->exec();
    if (m_answered)
        m_answered();
}

// Closing during a question records No and lets the waiting Ask return.
void DialogQuestion::CloseDialog() {
    if (m_dialog != nullptr)
        m_dialog->close();
}

}  // namespace harvelin
