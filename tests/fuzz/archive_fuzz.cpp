// One input is one archive file. It is listed as the command line lists it
// (both forms), then restored three times into a scratch folder emptied for
// each input: a chosen part of it into the empty folder, then the whole
// archive over what that left (perhaps stopped on the way), and the whole
// once more over that, so the overwrite questions come up for some entries
// and then for all. Everything the engine touches on disk passes the scratch
// guard, and each restore's report of its entries is checked as it comes.
//
// What the harness varies it takes from the input's length, so an input
// stays an archive that the command line reproduces as it is: an odd length
// is restored with the password "secret", an even one with the empty
// password (the default key), (length / 2) mod 6 is where the answer script
// below starts, the part is every other one of the first 32 entries, from
// the first when (length / 12) is even, else from the second, and
// (length / 4) mod 8 is the move of the bar at which the first whole restore
// is asked to stop (0: never).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "answers.h"
#include "commands.h"
#include "extractor.h"
#include "scratch_guard.h"
#include "ui.h"

namespace harvelin::fuzz {

namespace {

namespace fs = std::filesystem;

class QuietWindow : public BusyWindow {
  public:
    void SetEnabled(bool) override {}
    void SetPointer(Pointer) override {}
    void Repaint() override {}
};

// With a stop at N, the N-th move of the bar asks the run to stop, as
// Escape in the window or Ctrl+C on the command line would while it runs.
class QuietProgress : public ProgressBar {
  public:
    QuietProgress(CancelRequest* cancel, size_t stopAt) : m_cancel(cancel), m_left(stopAt) {}
    void SetValue(float) override {
        if (m_cancel != nullptr && m_left > 0 && --m_left == 0)
            m_cancel->Request();
    }
    void SetMax(float) override {}
    void SetMin(float) override {}

  private:
    CancelRequest* m_cancel;
    size_t m_left;
};

// OK boxes are acknowledged; Yes/No boxes get Yes and No in turn.
class AnsweringMessages : public Messages {
  public:
    MsgAnswer Show(const std::string&, const std::string&, MsgIcon, MsgButtons buttons) override {
        if (buttons == MsgButtons::Ok)
            return MsgAnswer::Ok;
        m_yes = !m_yes;
        return m_yes ? MsgAnswer::Yes : MsgAnswer::No;
    }
    void Beep() override {}

  private:
    bool m_yes = false;
};

using test::Answer;

struct ScriptedAnswer {
    Answer answer;
    const char* newName;
};

// Every button of the overwrite dialog, and typed names in the destination
// and in a folder that may not exist.
constexpr ScriptedAnswer kScript[] = {
    {Answer::Yes, nullptr},
    {Answer::YesWithNewName, "renamed.txt"},
    {Answer::No, nullptr},
    {Answer::YesToAll, nullptr},
    {Answer::YesWithNewName, "dir/表.txt"},
    {Answer::NoToAll, nullptr},
};
constexpr size_t kScriptLength = sizeof kScript / sizeof kScript[0];

// Answers as the dialog's buttons set the variables, cycling through the
// script. A question about a path outside the destination aborts.
class ScriptedQuestion : public OverwriteQuestion {
  public:
    ScriptedQuestion(const std::string& destination, size_t start)
        : m_destination(destination), m_next(start % kScriptLength) {}
    void Ask(AnswerVariables& a) override {
        if (a.ConflictPath.compare(0, m_destination.size() + 1, m_destination + "/") != 0) {
            std::fprintf(stderr, "overwrite question about \"%s\", outside the destination\n",
                         a.ConflictPath.c_str());
            std::abort();
        }
        const ScriptedAnswer& s = kScript[m_next];
        m_next = (m_next + 1) % kScriptLength;
        ApplyOverwriteAnswer(a, s.answer, s.newName != nullptr ? s.newName : "");
    }

  private:
    std::string m_destination;
    size_t m_next;
};

[[noreturn]] void Broken(const char* what, size_t index) {
    std::fprintf(stderr, "restore report: %s (entry %zu)\n", what, index);
    std::abort();
}

// Holds the report to what the command line's count line relies on: each
// entry reported once and in order, only entries of the part, a failure with
// its error, and a stop only before any entry.
class CheckingReport : public RestoreReport {
  public:
    explicit CheckingReport(const std::vector<bool>* only) : m_only(only) {}
    void Restored(size_t index, const std::string&) override { Entry(index); }
    void Skipped(size_t index, const std::string&) override { Entry(index); }
    void Failed(size_t index, const std::string&, const Error& error) override {
        if (!error.failed())
            Broken("a failure without an error", index);
        Entry(index);
        m_failed = true;
    }
    void Stopped(const Error& error) override {
        if (m_reported || m_stopped)
            Broken("a stop after entries or a second stop", m_last);
        if (!error.failed())
            Broken("a stop without an error", 0);
        m_stopped = true;
    }
    bool failed() const { return m_failed || m_stopped; }

  private:
    void Entry(size_t index) {
        if (m_stopped)
            Broken("an entry after the stop", index);
        if (m_reported && index <= m_last)
            Broken("an entry out of order or twice", index);
        if (m_only != nullptr && (index >= m_only->size() || !(*m_only)[index]))
            Broken("an entry outside the part", index);
        m_reported = true;
        m_last = index;
    }

    const std::vector<bool>* m_only;
    bool m_reported = false;
    bool m_stopped = false;
    bool m_failed = false;
    size_t m_last = 0;
};

[[noreturn]] void Fatal(const char* what, const std::string& path) {
    std::perror((std::string(what) + " " + path).c_str());
    std::abort();
}

// The harness's own file work goes straight to the system, not through the
// guarded table.
class Scratch {
  public:
    Scratch() {
        std::string tmpl = (fs::temp_directory_path() / "harvelin-fuzz-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr)
            Fatal("mkdtemp", tmpl);
        m_paths.root = tmpl;
        m_paths.archive = tmpl + "/archive.pac";
        m_paths.destination = tmpl + "/dest";
        // The default key comes from the shipped value, not from a settings
        // file of whoever runs the fuzzer, so every run deciphers alike.
        ::setenv("XDG_CONFIG_HOME", (tmpl + "/config").c_str(), 1);
        // Listings go to standard output; nobody reads them here.
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0)
            Fatal("redirect standard output to", "/dev/null");
        ::close(null);
        InstallScratchGuard(m_paths);
    }
    ~Scratch() {
        Empty();
        std::error_code ec;
        fs::remove_all(m_paths.root, ec);
    }

    const ScratchPaths& paths() const { return m_paths; }

    // Removes the destination (modes given back first when a removal is
    // refused: a restore may leave read-only files and folders) and makes it
    // again, empty, with the input beside it.
    void Reset(const uint8_t* data, size_t size) {
        Empty();
        if (::mkdir(m_paths.destination.c_str(), 0700) != 0)
            Fatal("mkdir", m_paths.destination);
        int fd = ::open(m_paths.archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            Fatal("open", m_paths.archive);
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::write(fd, data + done, size - done);
            if (n <= 0)
                Fatal("write", m_paths.archive);
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    }

  private:
    void Empty() {
        std::error_code ec;
        fs::remove_all(m_paths.destination, ec);
        if (!ec)
            return;
        for (auto it = fs::recursive_directory_iterator(m_paths.destination, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_symlink())
                ::chmod(it->path().c_str(), it->is_directory() ? 0700 : 0600);
        }
        ::chmod(m_paths.destination.c_str(), 0700);
        fs::remove_all(m_paths.destination, ec);
        if (ec)
            Fatal("remove", m_paths.destination);
    }

    ScratchPaths m_paths;
};

void Restore(const std::string& archive, const std::string& destination,
             const std::string& password, size_t scriptStart,
             const std::vector<bool>* only = nullptr, size_t stopAt = 0) {
    QuietWindow window;
    CancelRequest cancel;
    QuietProgress progress(&cancel, stopAt);
    AnsweringMessages messages;
    ScriptedQuestion question(destination, scriptStart);
    AnswerVariables answers;
    CheckingReport report(only);
    std::string folder = destination;
    int32_t result = ExtractArchive(window, messages, question, answers, archive, folder, &progress,
                                    password, only, &report, &cancel);
    if (result != 0 && result != 1) {
        std::fprintf(stderr, "ExtractArchive returned %d\n", static_cast<int>(result));
        std::abort();
    }
    if (result == 1 && report.failed()) {
        std::fprintf(stderr, "a restore with a failed entry reported success\n");
        std::abort();
    }
    if (result == 1 && cancel.stopped()) {
        std::fprintf(stderr, "a stopped restore reported success\n");
        std::abort();
    }
}

}  // namespace

}  // namespace harvelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace harvelin;
    static fuzz::Scratch scratch;
    scratch.Reset(data, size);
    const fuzz::ScratchPaths& paths = scratch.paths();

    for (bool longFormat : {false, true}) {
        cli::ListRequest list;
        list.longFormat = longFormat;
        list.archive = paths.archive;
        cli::List(list);
    }

    const std::string password = size % 2 == 1 ? "secret" : "";
    const size_t scriptStart = size / 2;
    const size_t stopAt = size / 4 % 8;
    std::vector<bool> part(32);
    for (size_t i = 0; i < part.size(); ++i)
        part[i] = (i + size / 12) % 2 == 0;
    fuzz::Restore(paths.archive, paths.destination, password, scriptStart, &part);
    fuzz::Restore(paths.archive, paths.destination, password, scriptStart, nullptr, stopAt);
    fuzz::Restore(paths.archive, paths.destination, password, scriptStart);
    return 0;
}
