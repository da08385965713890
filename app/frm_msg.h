// frmMsg: the overwrite question the extractor asks for each existing file.
// Its four buttons only set the answer variables and hide the dialog.
#pragma once

#include <QDialog>

#include <functional>
#include <utility>

#include "ui.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace harvelin {

class frmMsg : public QDialog {
    Q_OBJECT
  public:
    // A dialog of `owner` (the main window): above it, minimised with it,
    // with no minimise or maximise box of its own.
    explicit frmMsg(QWidget* owner = nullptr);

    // Sets the dialog up for one question about answers.ConflictPath: box
    // unticked, Yes to all enabled, the path and its name part shown.
    void Prepare(AnswerVariables& answers);

  protected:
    // The close box (or Alt+F4) counts as No, and so does Escape; Enter
    // answers nothing, since no button is the default.
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void chkNewName_Click();
    void cmdYes_Click();
    void cmdYesAll_Click();
    void cmdNo_Click();
    void cmdNoAll_Click();

    AnswerVariables* m_answers = nullptr;
    QLabel* lblMsg;
    QLineEdit* txtName;
    QPushButton* cmdYes;
    QPushButton* cmdYesAll;
    QPushButton* cmdNo;
    QPushButton* cmdNoAll;
    QCheckBox* chkNewName;
    QLineEdit* txtNewName;
};

// The question as the engine sees it: creates frmMsg at the first question,
// prepares it, centres it over the main window and shows it modally.
class DialogQuestion : public OverwriteQuestion {
  public:
    explicit DialogQuestion(QWidget& mainWindow) : m_mainWindow(mainWindow) {}
    ~DialogQuestion() override;
    void Ask(AnswerVariables& answers) override;
    // Called after each answer, before the run goes on.
    void SetAnswered(std::function<void()> answered) { m_answered = std::move(answered); }
    // The dialog once created, else null; closed with the main window.
    frmMsg* dialog() const { return m_dialog; }
    void CloseDialog();

  private:
    QWidget& m_mainWindow;
    frmMsg* m_dialog = nullptr;
    std::function<void()> m_answered;
};

}  // namespace harvelin
