// What an existing file leads to in a restore: written new, asked about,
// replaced or kept. The ordering thread applies it entry by entry, and the
// workers' naming limit reads the same rules to stay short of any entry
// where a question could still change what is written.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "errors.h"
#include "platform/platform.h"
#include "ui.h"

namespace harvelin {

class OverwritePolicy {
  public:
    // `inMadeFolder` marks the entries stored once in a folder this run made.
    OverwritePolicy(AnswerVariables& answers, OverwriteQuestion& question,
                    std::vector<bool> inMadeFolder)
        : m_answers(answers), m_question(question), m_inMadeFolder(std::move(inMadeFolder)) {}

    // Each entry starts out to be written.
    void BeginEntry() { m_answers.AnswerYes = true; }
    // After No to all nothing more is written, so nothing is looked at either.
    bool WritesNothing() const { return m_answers.NoToAll; }
    // Entry i's name can only be new: nothing was in its folder before this
    // run, and its name is stored once, until the user types a name of their
    // own, which may be anywhere. Another program's file that appeared
    // meanwhile makes the naming fail instead of being replaced.
    bool OnlyNew(size_t i) const { return !m_typedName && m_inMadeFolder[i]; }
    // An existing file is asked about unless Yes to all stands.
    bool Asks() const { return !m_answers.YesToAll; }
    // Asked about, the question shows nothing and waits for nobody.
    bool AnswersAtOnce() const { return m_question.AnswersAtOnce(); }
    // The question about the file at `conflictPath` is about to be asked.
    void BeginQuestion(const std::string& conflictPath) {
        m_answers.ConflictPath = conflictPath;
        m_answers.UseNewName = false;
    }
    void Ask() { m_question.Ask(m_answers); }
    // After the question, or without one under Yes to all: whether the entry is written.
    bool Writes() const { return !m_answers.NoToAll && m_answers.AnswerYes; }
    // The answer was Yes with a name of the user's, which then takes the stored name's place.
    bool TypedName() const { return m_answers.AnswerYes && m_answers.UseNewName; }
    const std::string& typed() const { return m_answers.NewFileName; }
    void NoteTypedName() { m_typedName = true; }
    bool typedNameGiven() const { return m_typedName; }

    // What workers go by, noted afresh after each question: a question that
    // answers at once changes no new name after it, and after Yes to all an
    // existing file is replaced without one.
    void KnowAnswers() {
        m_atOnce = m_question.AnswersAtOnce();
        m_replaceAll.store(m_answers.YesToAll, std::memory_order_relaxed);
    }
    // Whether an entry that is restored (wanted, with a safe name) may bring a
    // question that waits for the user, or whether No to all stands, which
    // names nothing at all: the ordering thread alone may go past it.
    bool MayWaitAt(size_t k, bool restored) const {
        return WritesNothing() || (restored && Asks() && !m_atOnce && !OnlyNew(k));
    }
    // For a worker: whether a file may be made for a name that exists, which
    // only Yes to all replaces without a question.
    bool ReplacesAll() const { return m_replaceAll.load(std::memory_order_relaxed); }

  private:
    AnswerVariables& m_answers;
    OverwriteQuestion& m_question;
    const std::vector<bool> m_inMadeFolder;
    bool m_typedName = false;
    bool m_atOnce = false;
    std::atomic<bool> m_replaceAll{false};
};

// Windows refuses to delete a read-only file, and so do we.
Error RefuseReadOnly(const platform::Folder& folder, const std::string& leaf);

}  // namespace harvelin
