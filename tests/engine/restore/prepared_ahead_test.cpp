// Workers that prepare entries ahead of the ordering thread change nothing
// that can be seen.
#include "extractor.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cipher_binding.h"
#include "fakes.h"
#include "options.h"
#include "platform/platform.h"
#include "restore_archive.h"

namespace harvelin {
namespace {

using test::Answer;
using test::Archive;
using test::CancellingProgress;
using test::Entry;
using test::Exists;
using test::ExpectAdvancesInOrder;
using test::ExpectBarNeverGoesBack;
using test::FileTimeOf;
using test::Hex;
using test::KeyFor;
using test::kMiB;
using test::OpenatFn;
using test::OpenatWithoutTmpfile;
using test::PieceLength;
using test::RandomBytes;
using test::ReadBytes;
using test::RecordingProgress;
using test::RecordingReport;
using test::RecordingWindow;
using test::Restore;
using test::ScopedSysCall;
using test::ScriptedMessages;
using test::ScriptedQuestion;
using test::StartHeldMidFile;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

// ---- worker threads ----

// Every block begins "#" and its entry's number in three digits; the disk
// is full for the blocks of entry kFullFrom and after, whoever writes them
// and in whatever order.
constexpr int kFullFrom = 100;
ssize_t FullFromEntry(int fd, const void* buf, size_t count) {
    const char* text = static_cast<const char*>(buf);
    if (count >= 4 && text[0] == '#' && std::atoi(std::string(text + 1, 3).c_str()) >= kFullFrom) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, buf, count);
}

// Asks the run to stop once it has reported `stopAfter` entries.
class StoppingReport : public RecordingReport {
  public:
    StoppingReport(CancelRequest& cancel, size_t stopAfter)
        : m_cancel(cancel), m_stopAfter(stopAfter) {}
    void Restored(size_t i, const std::string& name) override {
        RecordingReport::Restored(i, name);
        Heard();
    }
    void Skipped(size_t i, const std::string& name) override {
        RecordingReport::Skipped(i, name);
        Heard();
    }
    void Failed(size_t i, const std::string& name, const Error& error) override {
        RecordingReport::Failed(i, name, error);
        Heard();
    }

  private:
    void Heard() {
        if (events.size() == m_stopAfter)
            m_cancel.Request();
    }
    CancelRequest& m_cancel;
    size_t m_stopAfter;
};

// All a restore shows and leaves.
struct Outcome {
    int32_t result = -1;
    bool stopped = false;
    std::vector<std::string> asked;
    std::vector<std::string> boxes;
    std::vector<float> bar;
    std::vector<std::string> report;
    std::vector<std::string> tree;  // each path with its bytes, mode and times when stored
};

TEST(ExtractorThreads, WorkersChangeNothingThatCanBeSeen) {
    // 240 entries in four folders and the top, two of them past the small
    // blocks, four names present already (one read-only in its own case).
    constexpr int kEntries = 240;
    const int conflicts[] = {30, 90, 150, 210};
    auto storedName = [](int n) {
        char name[32];
        if (n % 5 == 4)
            std::snprintf(name, sizeof name, "top%03d.txt", n);
        else
            std::snprintf(name, sizeof name, "d%d\\f%03d.txt", n % 4, n);
        return std::string(name);
    };
    auto path = [&](int n) {
        std::string name = storedName(n);
        std::replace(name.begin(), name.end(), '\\', '/');
        return name;
    };
    std::mt19937 rng(7);
    std::vector<Entry> entries;
    for (int n = 0; n < kEntries; ++n) {
        char head[8];
        std::snprintf(head, sizeof head, "#%03d", n);
        const size_t length = n == 50 || n == 170 ? 100000 : rng() % 700;
        std::string data = head + RandomBytes(length, static_cast<uint32_t>(n));
        Entry e(storedName(n), data);
        e.WithTimes(platform::kTicksTo1970 + 13000000000000000ULL + n * 10000000ULL,
                    platform::kTicksTo1970 + 14000000000000000ULL + n * 10000000ULL,
                    platform::kTicksTo1970 + 13000000000000000ULL + n * 10000000ULL,
                    n % 7 == 3 ? 0x21 : 0x20);
        entries.push_back(e);
    }

    struct Variant {
        const char* what;
        int32_t flags;
    };
    const Variant variants[] = {
        {"plain", 0}, {"enciphered", OptionCipher}, {"with times", OptionTimes}};
    // A stop comes when the report has heard 120 entries; workers may have
    // named files past that point, so the run may stop a little later, and
    // is then held to a sequential run stopped at the same entry.
    enum class Fault { None, DiskFull, ReadOnlyTarget, CutShort, Stopped };
    struct Case {
        const char* what;
        std::vector<std::pair<Answer, std::string>> script;
        Fault fault;
    };
    const Case cases[] = {
        {"yes",
         {{Answer::Yes, ""}, {Answer::Yes, ""}, {Answer::Yes, ""}, {Answer::Yes, ""}},
         Fault::None},
        {"no",
         {{Answer::No, ""}, {Answer::No, ""}, {Answer::No, ""}, {Answer::No, ""}},
         Fault::None},
        {"yes to all", {{Answer::No, ""}, {Answer::YesToAll, ""}}, Fault::None},
        {"no to all", {{Answer::Yes, ""}, {Answer::NoToAll, ""}}, Fault::None},
        {"rename",
         {{Answer::Yes, ""},
          {Answer::YesWithNewName, "renamed.txt"},
          {Answer::Yes, ""},
          {Answer::Yes, ""}},
         Fault::None},
        {"disk full part way", {{Answer::YesToAll, ""}}, Fault::DiskFull},
        {"a read-only file", {{Answer::YesToAll, ""}}, Fault::ReadOnlyTarget},
        {"a cut-short archive",
         {{Answer::Yes, ""}, {Answer::Yes, ""}, {Answer::Yes, ""}, {Answer::Yes, ""}},
         Fault::CutShort},
        {"stopped part way",
         {{Answer::Yes, ""}, {Answer::Yes, ""}, {Answer::Yes, ""}},
         Fault::Stopped},
    };

    auto restore = [&](const Variant& v, const Case& c, int threads, Durability durability,
                       size_t stopAfter = 120) {
        Restore r;
        r.run = RunOptions{.threads = threads, .durability = durability};
        for (int n : conflicts) {
            fs::create_directories(fs::path(r.At(path(n))).parent_path());
            WriteBytes(r.At(path(n)), "old " + std::to_string(n));
            const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            ::utimensat(AT_FDCWD, r.At(path(n)).c_str(), old, 0);
        }
        if (c.fault == Fault::ReadOnlyTarget)
            ::chmod(r.At(path(conflicts[1])).c_str(), 0444);
        for (const auto& step : c.script)
            r.question.script.push_back(step);
        Archive a;
        a.flags = v.flags;
        a.key = KeyFor("");
        a.entries = entries;
        std::string bytes = a.Bytes();
        if (c.fault == Fault::CutShort)
            bytes.resize(bytes.size() - bytes.size() / 3);
        WriteBytes(r.archive, bytes);
        CancelRequest cancel;
        StoppingReport report(cancel, c.fault == Fault::Stopped ? stopAfter : SIZE_MAX);
        Outcome o;
        {
            std::optional<ScopedSysCall<ssize_t (*)(int, const void*, size_t)>> full;
            if (c.fault == Fault::DiskFull)
                full.emplace(&platform::SysCallTable::write, &FullFromEntry);
            std::string destination = r.dest;
            o.result =
                ExtractArchive(r.window, r.messages, r.question, r.answers, r.archive, destination,
                               &r.progress, "", nullptr, &report, &cancel, r.run);
        }
        o.stopped = cancel.stopped();
        for (const std::string& asked : r.question.asked)
            o.asked.push_back(asked.substr(r.dest.size()));
        for (const test::ShownMessage& m : r.messages.shown)
            o.boxes.push_back(m.title + ": " + m.text);
        o.bar = r.progress.values;
        o.report = report.events;
        for (const std::string& rel : r.DestTree()) {
            std::string line = rel;
            if (rel.back() != '/') {
                const std::string bytes = ReadBytes(r.At(rel));
                line += " " + std::to_string(bytes.size()) + ":" +
                        std::to_string(std::hash<std::string>{}(bytes));
                struct stat st {};
                ::stat(r.At(rel).c_str(), &st);
                if (v.flags & OptionTimes)
                    line += " " + std::to_string(st.st_mode & 0777) + " " +
                            std::to_string(FileTimeOf(st.st_mtim));
            }
            o.tree.push_back(line);
        }
        return o;
    };

    // Each held to one thread without batches of names: those wait for the
    // disk, and what is seen and left must not change with them either.
    const std::pair<int, Durability> runs[] = {{1, Durability::On},
                                               {2, Durability::Off},
                                               {8, Durability::Off},
                                               {2, Durability::On},
                                               {8, Durability::On}};
    for (const Variant& v : variants) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(v.what) + ", " + c.what);
            const Outcome one = restore(v, c, 1, Durability::Off);
            ASSERT_GT(one.tree.size(), 8u);
            EXPECT_EQ(one.stopped, c.fault == Fault::Stopped);
            for (const auto& [threads, durability] : runs) {
                SCOPED_TRACE(std::to_string(threads) + " threads" +
                             (durability == Durability::On ? ", durable" : ""));
                const Outcome many = restore(v, c, threads, durability);
                if (c.fault == Fault::Stopped) {
                    // Never before the stop was asked for, and never far past it.
                    ASSERT_GE(many.report.size(), one.report.size());
                    EXPECT_LE(many.report.size(), one.report.size() + 8);
                }
                const Outcome& same = many.report.size() == one.report.size()
                                          ? one
                                          : restore(v, c, 1, Durability::Off, many.report.size());
                EXPECT_EQ(many.stopped, same.stopped);
                EXPECT_EQ(many.result, same.result);
                EXPECT_EQ(many.asked, same.asked);
                EXPECT_EQ(many.boxes, same.boxes);
                EXPECT_EQ(many.bar, same.bar);
                EXPECT_EQ(many.report, same.report);
                EXPECT_EQ(many.tree, same.tree);
                std::vector<std::string> apart;
                std::set_symmetric_difference(many.tree.begin(), many.tree.end(), same.tree.begin(),
                                              same.tree.end(), std::back_inserter(apart));
                EXPECT_EQ(apart, std::vector<std::string>{}) << "in one tree only";
            }
        }
    }
}

// Counts the files made to be named later, whoever makes them.
std::atomic<int> g_preparedFiles{0};
int CountingPrepared(int dirfd, const char* path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE)
        ++g_preparedFiles;
    return ::openat(dirfd, path, flags, mode);
}

// Restoring over files that are there already, as a second restore of an
// archive does. Whatever the thread count, the run asks the same questions
// in the same order, moves the bar the same way, and reports, leaves and
// returns what one thread does: with existing files kept or replaced
// without a question (standing, or answered at once as on the command
// line), with No to all or Yes to all answered part way, with a read-only
// file or a folder among the replacements, and stopped part way; replaced
// both with files named in batches once on the disk and without. The second
// archive stores one name two hundred times. Unless the run is stopped or a
// question waits for the user, no file is made that is not then restored
// (but the one for a name a folder has).
TEST(ExtractorThreads, RestoringOverExistingFilesChangesNothingThatCanBeSeen) {
    struct Workload {
        const char* what;
        std::vector<Entry> entries;
        std::vector<std::string> existing;  // paths there before the run
    };
    std::vector<Workload> workloads(2);
    workloads[0].what = "three folders of existing names and a new one";
    for (int n = 0; n < 300; ++n) {
        char name[32];
        if (n % 10 == 9)
            std::snprintf(name, sizeof name, "top%03d.txt", n);
        else if (n >= 250)
            std::snprintf(name, sizeof name, "new\\f%03d.txt", n);
        else
            std::snprintf(name, sizeof name, "d%d\\f%03d.txt", n / 85, n);
        const size_t length = n == 60 || n == 170 ? 90000 : static_cast<size_t>(n * 37 % 500);
        workloads[0].entries.emplace_back(
            name, "#" + std::to_string(n) + RandomBytes(length, static_cast<uint32_t>(n)));
        std::string path = name;
        std::replace(path.begin(), path.end(), '\\', '/');
        if (n % 3 != 2 && n < 250)
            workloads[0].existing.push_back(path);
    }
    workloads[1].what = "one name stored 200 times";
    for (int n = 0; n < 200; ++n) {
        workloads[1].entries.emplace_back(
            n % 50 == 7 ? "d0\\other" + std::to_string(n) : "same.txt", "#" + std::to_string(n));
    }
    workloads[1].existing = {"d0/other57"};
    for (Workload& w : workloads) {
        for (Entry& e : w.entries) {
            const uint64_t n =
                std::stoul(e.data.substr(1, e.data.find_first_not_of("0123456789", 1)));
            e.WithTimes(platform::kTicksTo1970 + 13000000000000000ULL + n * 10000000ULL,
                        platform::kTicksTo1970 + 14000000000000000ULL + n * 10000000ULL,
                        platform::kTicksTo1970 + 13000000000000000ULL + n * 10000000ULL, 0x20);
        }
    }

    // FolderTarget: a folder in one existing file's place, and a read-only file.
    enum class Fault { None, ReadOnlyTarget, FolderTarget, Stopped };
    struct Case {
        const char* what;
        bool yesToAll;                 // standing before the run
        std::optional<Answer> atOnce;  // the same answer to every question, at once
        std::vector<Answer> script;    // else asked one by one
        Fault fault;
        Durability durability = Durability::On;
    };
    const Case cases[] = {
        {"kept without a question", false, Answer::No, {}, Fault::None},
        {"replaced, Yes to all standing", true, std::nullopt, {}, Fault::None},
        {"replaced, Yes to all at once", false, Answer::YesToAll, {}, Fault::None},
        {"No to all part way",
         false,
         std::nullopt,
         {Answer::No, Answer::Yes, Answer::No, Answer::No, Answer::NoToAll},
         Fault::None},
        {"Yes to all part way",
         false,
         std::nullopt,
         {Answer::No, Answer::No, Answer::Yes, Answer::YesToAll},
         Fault::None},
        {"a read-only file among the replacements", true, std::nullopt, {}, Fault::ReadOnlyTarget},
        {"a read-only file and a folder among the replacements",
         true,
         std::nullopt,
         {},
         Fault::FolderTarget},
        {"replaced, not in batches", true, std::nullopt, {}, Fault::None, Durability::Off},
        {"a read-only file and a folder among the replacements, not in batches",
         true,
         std::nullopt,
         {},
         Fault::FolderTarget,
         Durability::Off},
        {"stopped part way, replacing", true, std::nullopt, {}, Fault::Stopped},
        {"stopped part way, keeping", false, Answer::No, {}, Fault::Stopped},
    };

    auto restore = [&](const Workload& w, int32_t flags, const Case& c, int threads,
                       size_t stopAfter = 100) {
        Restore r;
        r.run.threads = threads;
        r.run.durability = c.durability;
        for (const std::string& path : w.existing) {
            fs::create_directories(fs::path(r.At(path)).parent_path());
            WriteBytes(r.At(path), "old " + path);
            ::chmod(r.At(path).c_str(), 0640);
            const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            ::utimensat(AT_FDCWD, r.At(path).c_str(), old, 0);
        }
        if (c.fault == Fault::ReadOnlyTarget || c.fault == Fault::FolderTarget)
            ::chmod(r.At(w.existing[w.existing.size() / 2]).c_str(), 0444);
        if (c.fault == Fault::FolderTarget) {
            const std::string& path = w.existing[w.existing.size() / 3];
            ::unlink(r.At(path).c_str());
            fs::create_directories(r.At(path + "/inside"));
        }
        r.answers.YesToAll = c.yesToAll;
        for (Answer answer : c.script)
            r.question.script.emplace_back(answer, "");
        std::optional<test::StandingQuestion> standing;
        if (c.atOnce)
            standing.emplace(*c.atOnce);
        OverwriteQuestion& question =
            standing ? static_cast<OverwriteQuestion&>(*standing) : r.question;
        Archive a;
        a.flags = flags;
        a.entries = w.entries;
        WriteBytes(r.archive, a.Bytes());
        CancelRequest cancel;
        StoppingReport report(cancel, c.fault == Fault::Stopped ? stopAfter : SIZE_MAX);
        Outcome o;
        std::string destination = r.dest;
        g_preparedFiles = 0;
        {
            ScopedSysCall<OpenatFn> counting(&platform::SysCallTable::openat, &CountingPrepared);
            o.result =
                ExtractArchive(r.window, r.messages, question, r.answers, r.archive, destination,
                               &r.progress, "", nullptr, &report, &cancel, r.run);
        }
        o.stopped = cancel.stopped();
        for (const std::string& asked : standing ? standing->asked : r.question.asked)
            o.asked.push_back(asked.substr(r.dest.size()));
        for (const test::ShownMessage& m : r.messages.shown)
            o.boxes.push_back(m.title + ": " + m.text);
        o.bar = r.progress.values;
        o.report = report.events;
        auto restored = [](const std::string& event) { return event.rfind("restored ", 0) == 0; };
        if (c.script.empty() && c.fault != Fault::Stopped) {
            // The file for the folder's name is made, and dropped when its
            // name is found taken.
            EXPECT_EQ(g_preparedFiles, std::count_if(o.report.begin(), o.report.end(), restored) +
                                           (c.fault == Fault::FolderTarget ? 1 : 0))
                << "files made and dropped";
        }
        for (const std::string& rel : r.DestTree()) {
            std::string line = rel;
            if (rel.back() != '/') {
                const std::string bytes = ReadBytes(r.At(rel));
                struct stat st {};
                ::stat(r.At(rel).c_str(), &st);
                line += " " + std::to_string(bytes.size()) + ":" +
                        std::to_string(std::hash<std::string>{}(bytes)) + " " +
                        std::to_string(st.st_mode & 0777);
                if (flags & OptionTimes)
                    line += " " + std::to_string(FileTimeOf(st.st_mtim));
            }
            o.tree.push_back(line);
        }
        return o;
    };

    for (const Workload& w : workloads) {
        for (int32_t flags : {0, OptionTimes}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(w.what) + (flags ? ", with times, " : ", ") + c.what);
                const Outcome one = restore(w, flags, c, 1);
                EXPECT_EQ(one.stopped, c.fault == Fault::Stopped);
                EXPECT_EQ(one.result, c.fault == Fault::None ? 1 : 0);
                if (c.fault == Fault::FolderTarget) {
                    const std::string kept = w.existing[w.existing.size() / 3] + "/inside/";
                    EXPECT_NE(std::find(one.tree.begin(), one.tree.end(), kept), one.tree.end());
                }
                for (int threads : {2, 8, 0}) {
                    SCOPED_TRACE(threads == 0 ? std::string("the default threads")
                                              : std::to_string(threads) + " threads");
                    const Outcome many = restore(w, flags, c, threads);
                    // Files named ahead by workers are kept: the run stops
                    // after them, after the last entry when they reached it.
                    ASSERT_GE(many.report.size(), one.report.size());
                    const bool toTheEnd = many.stopped && many.report.size() == w.entries.size();
                    const Outcome& same =
                        many.report.size() == one.report.size() && !toTheEnd
                            ? one
                            : restore(w, flags, c, 1, toTheEnd ? SIZE_MAX : many.report.size());
                    EXPECT_EQ(many.stopped, same.stopped || toTheEnd);
                    EXPECT_EQ(many.result, toTheEnd ? 0 : same.result);
                    EXPECT_EQ(many.asked, same.asked);
                    EXPECT_EQ(many.boxes, same.boxes);
                    std::vector<float> bar = same.bar;
                    if (toTheEnd && !bar.empty())
                        bar.pop_back();  // a stopped run keeps the bar where it was
                    EXPECT_EQ(many.bar, bar);
                    EXPECT_EQ(many.report, same.report);
                    std::vector<std::string> apart;
                    std::set_symmetric_difference(many.tree.begin(), many.tree.end(),
                                                  same.tree.begin(), same.tree.end(),
                                                  std::back_inserter(apart));
                    EXPECT_EQ(apart, std::vector<std::string>{}) << "in one tree only";
                }
            }
        }
    }
}

// Asks the run to stop at the first write of a large piece.
CancelRequest* g_stopAtLargeWrite = nullptr;
ssize_t StopAtLargeWrite(int fd, const void* buf, size_t count) {
    if (count > 100000 && g_stopAtLargeWrite != nullptr)
        g_stopAtLargeWrite->Request();
    return ::write(fd, buf, count);
}

// Workers name files of later entries while this thread is still at an
// earlier one. A stop keeps them: the run restores the entries up to the
// last of them, a large one it was in included, and stops after it, so what
// stays is the first entries, each whole, as a sequential run stopped at
// that entry leaves, with the same report and bar.
TEST(ExtractorThreads, AStopLeavesTheFirstEntriesWholeAndNothingAfter) {
    constexpr size_t kEntries = 6000;
    constexpr size_t kLarge = 700;
    std::vector<Entry> entries;
    for (size_t n = 0; n < kEntries; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "d%zu\\f%04zu.txt", n / 500, n);
        entries.emplace_back(name,
                             n == kLarge ? RandomBytes(3 * kMiB, 9) : "#" + std::to_string(n));
    }
    Archive a;
    a.flags = OptionCipher;
    a.key = KeyFor("");
    a.entries = entries;
    const std::string bytes = a.Bytes();

    auto restore = [&](int threads, size_t stopAfter, bool inLarge, Durability durability) {
        Restore r;
        r.run = RunOptions{.threads = threads, .durability = durability};
        WriteBytes(r.archive, bytes);
        CancelRequest cancel;
        StoppingReport report(cancel, stopAfter);
        g_stopAtLargeWrite = inLarge ? &cancel : nullptr;
        Outcome o;
        {
            ScopedSysCall<ssize_t (*)(int, const void*, size_t)> hook(
                &platform::SysCallTable::write, &StopAtLargeWrite);
            std::string destination = r.dest;
            o.result =
                ExtractArchive(r.window, r.messages, r.question, r.answers, r.archive, destination,
                               &r.progress, "", nullptr, &report, &cancel, r.run);
        }
        g_stopAtLargeWrite = nullptr;
        o.stopped = cancel.stopped();
        o.bar = r.progress.values;
        o.report = report.events;
        for (const std::string& rel : r.DestTree()) {
            o.tree.push_back(rel);
            if (rel.back() != '/')
                o.tree.back() +=
                    " " + std::to_string(std::hash<std::string>{}(ReadBytes(r.At(rel))));
        }
        return o;
    };

    struct Case {
        const char* what;
        size_t stopAfter;
        bool inLarge;
    } cases[] = {
        {"between two entries", 300, false},
        {"inside the large entry", SIZE_MAX, true},
    };
    const std::pair<int, Durability> runs[] = {
        {2, Durability::Off}, {8, Durability::Off}, {1, Durability::On}, {8, Durability::On}};
    for (const Case& c : cases) {
        for (const auto& [threads, durability] : runs) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads" +
                         (durability == Durability::On ? ", durable" : ""));
            const Outcome many = restore(threads, c.stopAfter, c.inLarge, durability);
            EXPECT_EQ(many.result, 0);
            EXPECT_TRUE(many.stopped);
            const size_t reached = many.report.size();
            ASSERT_GE(reached, c.inLarge ? kLarge : c.stopAfter);
            ASSERT_LT(reached, kEntries) << "the window reaches no further";
            for (size_t n = 0; n < reached; ++n) {
                EXPECT_EQ(many.report[n], "restored " + std::to_string(n) + " " + entries[n].name);
            }
            const Outcome one = restore(1, reached, false, Durability::Off);
            EXPECT_EQ(one.result, 0);
            EXPECT_TRUE(one.stopped);
            EXPECT_EQ(many.report, one.report);
            EXPECT_EQ(many.bar, one.bar);
            EXPECT_EQ(many.tree, one.tree);
        }
    }
}

}  // namespace
}  // namespace harvelin
