// The readers: on any number of threads a pack shows and writes what one
// thread does, and sees a source rewritten while it is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fakes.h"
#include "pack_support.h"
#include "platform/platform.h"
#include "writer.h"

namespace harvelin {
namespace {

using test::CancellingProgress;
using test::g_inject;
using test::g_readsElsewhere;
using test::Hooks;
using test::Inject;
using test::IsPipe;
using test::Listing;
using test::Parse;
using test::ParsedArchive;
using test::RandomBytes;
using test::ReadBytes;
using test::RecordingWindow;
using test::ScopedSysCall;
using test::ScriptedMessages;
using test::TempDir;
using test::WriteBytes;

namespace fs = std::filesystem;

// What a run shows and leaves: the result, the archive (or what stayed at
// the target), the bar's calls, the window's and the boxes, in order.
struct Outcome {
    bool result = false;
    // Tells a stop from a failure, as `result` is false for both.
    bool stopped = false;
    std::string target;
    std::vector<std::string> bar;
    std::vector<std::string> window;
    std::vector<std::string> boxes;
};

// On 2 and 8 threads a pack writes the same sources as one thread does, byte for byte,
// with the same bar, boxes and result: plain, enciphered, with times; small
// files across several buffers with empty ones and one at the gather limit,
// a large copied file among them, an enciphered file of many pieces, a plain
// file of several MiB after small ones; and with a source that cannot be
// opened, one that shrank, a full disk or a stop part way, where the first
// failure in entry order is the one reported.
TEST(WriteArchive, WorkersShowAndWriteWhatOneThreadDoes) {
    TempDir src;
    for (const char* folder : {"a", "b", "c", "m"})
        fs::create_directory(src / folder);
    std::vector<std::string> many;
    std::map<std::string, std::string> contents;
    // Hundreds go to folders a, b and c, so i = 149 is "b/0149". The cases below name their
    // victims by these numbers.
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%c/%04d", "abc"[i / 100], i);
        many.push_back(name);
        // Spreads the sizes below 20,000 in the same way on every run: 7919 for i = 1, 15838 for
        // 2, 3757 for 3.
        size_t size = static_cast<size_t>(i) * 7919 % 20000;
        // Among these is i = 204, which makes c/0204 the empty source that one case cannot open.
        if (i % 17 == 0)
            size = 0;
        // Exactly the gather limit: the largest plain block that still goes through the gathering
        // buffers.
        if (i == 77)
            size = 65536;
        contents[name] = RandomBytes(size, static_cast<unsigned>(i));
    }
    contents["m/large"] = RandomBytes(200000, 1000);
    // With the empty password the key has 52 bytes and repeats after 13,312. Nine such periods,
    // 119,808 bytes, fit in the 128 KiB aimed at for a piece, so this file is enciphered in 13
    // pieces.
    contents["m/pieces"] = RandomBytes(1500000, 1001);
    contents["m/big"] = RandomBytes((size_t{6} << 20) + 12345, 1002);
    for (const auto& [name, bytes] : contents)
        WriteBytes(src / name, bytes);
    // The first insert puts m/large between folders a and b. It moves the rest up by one, so the
    // second puts m/pieces between b/0198 and b/0199.
    many.insert(many.begin() + 100, "m/large");
    many.insert(many.begin() + 200, "m/pieces");
    // The large file stands between small ones in both short lists, so that the bar has a range of
    // its own for it. The stops inside a file rely on its place here.
    const std::vector<std::string> few = {"a/0001", "m/pieces", "a/0002"};
    const std::vector<std::string> big = {"a/0001", "a/0002", "a/0003",
                                          "a/0004", "m/big",  "a/0005"};

    struct Case {
        const char* label;
        int32_t flags = 0;
        bool few = false;
        bool big = false;  // the list with the plain file of several MiB
        Inject inject = Inject::None;
        // Under `src`, as in the name lists. Where the source is made to shrink, the loop writes
        // it anew after each run.
        std::string victim{};     // a source `inject` acts on
        std::string refused{};    // another source that cannot be opened
        size_t budget = 0;        // bytes the disk takes, with WriteBudget
        // The bar shows no negative value, so -1 never matches and means that no stop is asked.
        float stopAt = -1;        // a stop is asked when the bar shows this
        bool stopInside = false;  // ... or when it moves inside the largest file
        bool succeeds = false;
    };
    // The cases with both a shrunk and an unreadable source put them in either order, so reporting
    // must follow the entries and not the thread that fails first. With the disk full, c/0290 is
    // never the failure shown: m/pieces comes before it and alone has more bytes than the budget
    // of 1,300,000. The budget of 3,500,000 ends inside m/big, as the four files before it have
    // 39,190 bytes together.
    const Case cases[] = {
        {.label = "plain", .succeeds = true},
        {.label = "enciphered", .flags = 1, .succeeds = true},
        {.label = "with times", .flags = 2, .succeeds = true},
        {.label = "enciphered with times", .flags = 3, .succeeds = true},
        {.label = "enciphered file of many pieces among two",
         .flags = 1,
         .few = true,
         .succeeds = true},
        {.label = "unreadable source", .inject = Inject::RefuseOnOpen, .victim = "b/0149"},
        {.label = "unreadable source, enciphered",
         .flags = 1,
         .inject = Inject::RefuseOnOpen,
         .victim = "b/0149"},
        {.label = "unreadable empty source", .inject = Inject::RefuseOnOpen, .victim = "c/0204"},
        {.label = "source that shrank", .inject = Inject::ShrinkOnOpen, .victim = "a/0060"},
        {.label = "source that shrank, enciphered",
         .flags = 1,
         .inject = Inject::ShrinkOnOpen,
         .victim = "a/0060"},
        {.label = "enciphered file of many pieces that shrank",
         .flags = 1,
         .inject = Inject::ShrinkOnOpen,
         .victim = "m/pieces"},
        {.label = "a shrunk source before an unreadable one",
         .inject = Inject::ShrinkOnOpen,
         .victim = "a/0060",
         .refused = "c/0204"},
        {.label = "an unreadable source before a shrunk one",
         .inject = Inject::ShrinkOnOpen,
         .victim = "c/0204",
         .refused = "a/0060"},
        {.label = "disk full", .inject = Inject::WriteBudget, .budget = 1300000},
        {.label = "disk full, enciphered",
         .flags = 1,
         .inject = Inject::WriteBudget,
         .budget = 2600000},
        {.label = "disk full before an unreadable source",
         .inject = Inject::WriteBudget,
         .refused = "c/0290",
         .budget = 1300000},
        {.label = "stopped part way", .stopAt = 30},
        {.label = "stopped part way, enciphered", .flags = 1, .stopAt = 60},
        {.label = "stopped inside an enciphered file of many pieces",
         .flags = 1,
         .few = true,
         .stopInside = true},
        {.label = "plain file of several MiB", .big = true, .succeeds = true},
        {.label = "plain file of several MiB that shrank",
         .big = true,
         .inject = Inject::ShrinkOnOpen,
         .victim = "m/big"},
        {.label = "disk full inside a plain file of several MiB",
         .big = true,
         .inject = Inject::WriteBudget,
         .budget = 3500000},
        {.label = "stopped inside a plain file of several MiB", .big = true, .stopInside = true},
    };
    // Summed over all runs with more than one thread. How the reads are shared depends on timing,
    // so no single run is required to have any on a reader.
    int readsOnWorkers = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<std::string>& names = c.big ? big : c.few ? few : many;
        // Where the bar moves inside the largest file of the list.
        const float insideFrom = c.big ? 67 : 33;
        // m/pieces is the second of three files and has the bar from 33 to 67; m/big is the fifth
        // of six and has it from 67 to 83. The values at the ends belong to the steps between
        // files, so the test for a stop leaves them out.
        const float insideTo = c.big ? 83 : 67;
        const std::vector<std::string> folders(names.size(), src.path() + "/");
        std::vector<Outcome> outcomes;
        // One thread comes first: its outcome is the one the others are compared with.
        for (int threads : {1, 2, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            TempDir out;
            // An archive already at the target shows whether a failed or stopped run leaves it
            // alone.
            WriteBytes(out / "p.pac", "old");
            CancelRequest cancel;
            // Asked for each value the bar shows. The bar shows whole numbers, so comparing floats
            // with == is exact here.
            CancellingProgress progress(cancel, [&](float v) {
                return v == c.stopAt || (c.stopInside && v > insideFrom && v < insideTo);
            });
            RecordingWindow window;
            ScriptedMessages messages;
            Outcome o;
            {
                // Lives for this one run only; the source is restored and the target read after it
                // is gone.
                Hooks hooks(c.inject, c.victim.empty() ? "" : src / c.victim);
                if (!c.refused.empty())
                    g_inject.refused = src / c.refused;
                g_inject.budget = c.budget;
                o.result = WriteArchive(window, messages, folders, names, out / "p.pac",
                                        ExistingTarget::Replace, c.flags, &progress, "", &cancel,
                                        nullptr, RunOptions{.threads = threads});
                // Taken while the hooks are still in place, before the next run starts its own
                // count.
                if (threads > 1)
                    readsOnWorkers += g_readsElsewhere.load();
            }
            // Every run starts from the same sources.
            if (c.inject == Inject::ShrinkOnOpen)
                WriteBytes(src / c.victim, contents[c.victim]);
            o.stopped = cancel.stopped();
            o.target = ReadBytes(out / "p.pac");
            o.bar = progress.events;
            o.window = window.events;
            for (const test::ShownMessage& box : messages.shown) {
                // Title, text, icon and buttons in one string, so that a difference in any of them
                // shows when the lists are compared.
                o.boxes.push_back(box.title + "|" + box.text + "|" +
                                  std::to_string(static_cast<int>(box.icon)) + "|" +
                                  std::to_string(static_cast<int>(box.buttons)));
            }
            // Holds for every outcome: a finished run has put its archive at the target, and a
            // failed or stopped one has left no temporary file beside it.
            EXPECT_EQ(Listing(out.path()), std::set<std::string>{"p.pac"});
            outcomes.push_back(o);
        }
        const Outcome& one = outcomes[0];
        EXPECT_EQ(one.result, c.succeeds);
        if (c.succeeds) {
            ParsedArchive a = Parse(one.target);
            EXPECT_TRUE(a.complete);
            EXPECT_EQ(a.entries.size(), names.size());
        } else {
            // Part way: the bar moved before the run ended.
            EXPECT_EQ(one.target, "old");
            // The calls that set up the bar include "max=100" and "min=0", which this counts too.
            // More than 3 therefore means at least two real moves, so the case did not end before
            // it reached the blocks.
            EXPECT_GT(std::count_if(one.bar.begin(), one.bar.end(),
                                    [](const std::string& e) { return e != "value=0"; }),
                      3);
            // A stop shows no box, while every other failure must show one.
            EXPECT_EQ(one.boxes.empty(), c.stopAt >= 0 || c.stopInside);
            EXPECT_EQ(one.stopped, c.stopAt >= 0 || c.stopInside);
        }
        for (size_t k = 1; k < outcomes.size(); ++k) {
            const Outcome& o = outcomes[k];
            SCOPED_TRACE(k == 1 ? "2 threads" : "8 threads");
            EXPECT_EQ(o.result, one.result);
            EXPECT_EQ(o.stopped, one.stopped);
            // Compared inside EXPECT_TRUE so that a mismatch prints this note and not megabytes of
            // archive bytes.
            EXPECT_TRUE(o.target == one.target) << "the archive differs";
            EXPECT_EQ(o.bar, one.bar);
            EXPECT_EQ(o.window, one.window);
            EXPECT_EQ(o.boxes, one.boxes);
        }
    }
    // The output reads pieces itself while it waits; readers read the rest.
    EXPECT_GT(readsOnWorkers, 0) << "readers read the sources";
}

// A source rewritten while it is packed: right after the first pass looked at
// it, or as its first bytes are read (by read, pread, the kernel copy or a
// splice, on whichever thread reads it). The file is rewritten in place with
// other bytes of the same length (an empty one grows), and its old write time
// makes the change visible whatever the clock's grain.
enum class Rewrite { Never, AfterLook, OnFirstRead };
// The hooks are plain functions in the table of system calls and can carry no state of their own,
// so what they share stands in one global. The saved pointers are the calls they pass on to.
struct RewriteState {
    Rewrite when = Rewrite::Never;
    std::string victim;
    // How the hooks know the victim: the reading calls are given a descriptor and no path. It
    // stays valid because the file is rewritten in place and not replaced.
    ino_t inode = 0;
    // Atomic, like the count below, because the hooks run on whichever thread reads.
    std::atomic<bool> done{false};
    // Counts rewrites that succeeded, while `done` is set by the first attempt even if that fails.
    std::atomic<int> rewrites{0};
    decltype(platform::SysCallTable::statx) statx = nullptr;
    decltype(platform::SysCallTable::read) read = nullptr;
    decltype(platform::SysCallTable::pread) pread = nullptr;
    decltype(platform::SysCallTable::copy_file_range) copyRange = nullptr;
    decltype(platform::SysCallTable::splice) splice = nullptr;
};
RewriteState g_rewrite;

// The exchange lets only the first caller through; a later one returns at once and does not wait
// for the rewrite to end. The file is reached by direct system calls and not through the table, so
// the hooks are not entered again from here.
void RewriteVictimOnce() {
    if (g_rewrite.done.exchange(true))
        return;
    struct stat st {};
    if (::stat(g_rewrite.victim.c_str(), &st) != 0)
        return;
    // Opened without O_TRUNC, so the file never gets shorter and a reader part way through it does
    // not meet an early end.
    const int fd = ::open(g_rewrite.victim.c_str(), O_WRONLY);
    // a.txt becomes 11 times 'N'. An empty file gets one byte, since writing none would change
    // nothing.
    const std::string bytes(st.st_size == 0 ? 1 : static_cast<size_t>(st.st_size), 'N');
    if (fd >= 0 &&
        ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()))
        ++g_rewrite.rewrites;
    ::close(fd);
}

bool IsVictim(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_ino == g_rewrite.inode;
}

// The real call comes first, so the caller gets the size and times from before the rewrite and the
// change falls between the look and the reading. The result already holds the inode, so no second
// look is needed.
int RewriteAfterLook(int dirfd, const char* path, int flags, unsigned mask, struct statx* out) {
    const int r = g_rewrite.statx(dirfd, path, flags, mask, out);
    if (r == 0 && g_rewrite.when == Rewrite::AfterLook && out->stx_ino == g_rewrite.inode)
        RewriteVictimOnce();
    return r;
}
// The bytes of this first read are still the old ones; what is read later may be the new. An error
// or the end of the file, with n at 0 or below, does not set off the rewrite.
ssize_t RewriteOnRead(int fd, void* buf, size_t count) {
    const ssize_t n = g_rewrite.read(fd, buf, count);
    if (n > 0 && g_rewrite.when == Rewrite::OnFirstRead && IsVictim(fd))
        RewriteVictimOnce();
    return n;
}
ssize_t RewriteOnPread(int fd, void* buf, size_t count, off_t offset) {
    const ssize_t n = g_rewrite.pread(fd, buf, count, offset);
    if (n > 0 && g_rewrite.when == Rewrite::OnFirstRead && IsVictim(fd))
        RewriteVictimOnce();
    return n;
}
// Only the input side is checked: the output of the copy is never the victim.
ssize_t RewriteOnCopy(int in, off_t* offIn, int out, off_t* offOut, size_t len, unsigned flags) {
    const ssize_t n = g_rewrite.copyRange(in, offIn, out, offOut, len, flags);
    if (n > 0 && g_rewrite.when == Rewrite::OnFirstRead && IsVictim(in))
        RewriteVictimOnce();
    return n;
}
// A splice takes two steps, file to pipe and pipe to output, and only the first reads the source.
// Inode numbers are unique within one file system only, so a pipe could by chance have the
// victim's number; IsPipe rules that out first.
ssize_t RewriteOnSplice(int in, off_t* offIn, int out, off_t* offOut, size_t len, unsigned flags) {
    const ssize_t n = g_rewrite.splice(in, offIn, out, offOut, len, flags);
    if (n > 0 && g_rewrite.when == Rewrite::OnFirstRead && !IsPipe(in) && IsVictim(in))
        RewriteVictimOnce();
    return n;
}

// Puts the hooks in the table for as long as it lives. The victim must exist before this is made,
// because its inode is looked up here.
class RewriteHooks {
  public:
    RewriteHooks(Rewrite when, const std::string& victim) : m_saved(Save(when, victim)) {}

  private:
    // Returns a value only so that it can run as the initializer of a member, ahead of the members
    // declared after it.
    static bool Save(Rewrite when, const std::string& victim) {
        auto& t = platform::SysCalls();
        g_rewrite.when = when;
        g_rewrite.victim = victim;
        struct stat st {};
        // With 0 for a file that cannot be looked at, the hooks find no match and the count of
        // rewrites stays 0.
        g_rewrite.inode = ::stat(victim.c_str(), &st) == 0 ? st.st_ino : 0;
        g_rewrite.done = false;
        g_rewrite.rewrites = 0;
        g_rewrite.statx = t.statx;
        g_rewrite.read = t.read;
        g_rewrite.pread = t.pread;
        g_rewrite.copyRange = t.copy_file_range;
        g_rewrite.splice = t.splice;
        return true;
    }
    // Must stay the first member. Members are made in the order they are declared, so Save reads
    // the real calls before the ones below replace them. The other way round, each hook would save
    // itself and call itself without end.
    bool m_saved;
    ScopedSysCall<decltype(platform::SysCallTable::statx)> m_statx{&platform::SysCallTable::statx,
                                                                   RewriteAfterLook};
    ScopedSysCall<decltype(platform::SysCallTable::read)> m_read{&platform::SysCallTable::read,
                                                                 RewriteOnRead};
    ScopedSysCall<decltype(platform::SysCallTable::pread)> m_pread{&platform::SysCallTable::pread,
                                                                   RewriteOnPread};
    ScopedSysCall<decltype(platform::SysCallTable::copy_file_range)> m_copy{
        &platform::SysCallTable::copy_file_range, RewriteOnCopy};
    ScopedSysCall<decltype(platform::SysCallTable::splice)> m_splice{
        &platform::SysCallTable::splice, RewriteOnSplice};
};

// Keeps each report as one string, such as "2 " and the path for big.bin, so a test sees their
// number and order too. It takes no lock, so Changed must not be called by two threads at once.
class RecordingPackReport : public PackReport {
  public:
    void Changed(size_t index, const std::string& path) override {
        changed.push_back(std::to_string(index) + " " + path);
    }
    std::vector<std::string> changed;
};

// A source that changes is no failure: the run succeeds without a box, and the change is told
// through the report alone.
TEST(WriteArchive, ASourceRewrittenWhileItIsPackedIsNamedAndTheArchiveStaysWhole) {
    struct Case {
        Rewrite when;
        std::string victim;
        int32_t flags;
    };
    // Never is the counter-check: with the hooks in place but idle, nothing may be reported.
    // empty.txt appears only with AfterLook, because no read of it returns bytes and OnFirstRead
    // would not be set off.
    const Case cases[] = {
        {Rewrite::Never, "a.txt", 0},         {Rewrite::AfterLook, "a.txt", 0},
        {Rewrite::AfterLook, "empty.txt", 0}, {Rewrite::AfterLook, "big.bin", 1},
        {Rewrite::OnFirstRead, "a.txt", 0},   {Rewrite::OnFirstRead, "big.bin", 0},
        {Rewrite::OnFirstRead, "a.txt", 1},   {Rewrite::OnFirstRead, "big.bin", 1},
        {Rewrite::OnFirstRead, "z.txt", 3},
    };
    const std::vector<std::string> names = {"a.txt", "empty.txt", "big.bin", "z.txt"};
    const std::map<std::string, std::string> contents = {
        {"a.txt", "alpha bytes"},
        {"empty.txt", ""},
        {"big.bin", RandomBytes(size_t{3} << 20, 7)},
        {"z.txt", "zulu"}};
    for (const Case& c : cases) {
        for (int threads : {1, 8}) {
            SCOPED_TRACE(c.victim + " when " + std::to_string(static_cast<int>(c.when)) +
                         " flags " + std::to_string(c.flags) + ", " + std::to_string(threads) +
                         " threads");
            TempDir src;
            TempDir out;
            const struct timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
            for (const auto& [name, bytes] : contents) {
                WriteBytes(src / name, bytes);
                // Set after the bytes are written, since writing would move the write time to the
                // present again.
                ASSERT_EQ(::utimensat(AT_FDCWD, (src / name).c_str(), old, 0), 0);
            }
            RecordingWindow window;
            ScriptedMessages messages;
            RecordingPackReport report;
            const std::vector<std::string> folders(names.size(), src.path() + "/");
            bool result = false;
            {
                // Made once the sources are written, so that the hooks see only the reads of the
                // pack itself.
                RewriteHooks hooks(c.when, src / c.victim);
                result = WriteArchive(window, messages, folders, names, out / "p.pac",
                                      ExistingTarget::Keep, c.flags, nullptr, "", nullptr, &report,
                                      RunOptions{.threads = threads});
                // Tells a rewrite that did not take place from one that the pack failed to notice.
                EXPECT_EQ(g_rewrite.rewrites.load(), c.when == Rewrite::Never ? 0 : 1);
            }
            EXPECT_TRUE(result);
            EXPECT_TRUE(messages.shown.empty());
            const size_t index = static_cast<size_t>(
                std::find(names.begin(), names.end(), c.victim) - names.begin());
            // Exactly one report for the victim, however many pieces or threads read it, and none
            // for the other sources.
            const std::vector<std::string> expected =
                c.when == Rewrite::Never
                    ? std::vector<std::string>{}
                    : std::vector<std::string>{std::to_string(index) + " " + (src / c.victim)};
            EXPECT_EQ(report.changed, expected);
            // The archive is whole: every entry with the size first seen.
            ParsedArchive a = Parse(ReadBytes(out / "p.pac"));
            EXPECT_TRUE(a.complete);
            ASSERT_EQ(a.entries.size(), names.size());
            // empty.txt has grown to one byte by now, yet its entry must still say 0. The blocks
            // are not compared: whether a part holds old bytes or 'N' depends on when it was read.
            for (size_t i = 0; i < names.size(); ++i)
                EXPECT_EQ(a.entries[i].size, contents.at(names[i]).size()) << names[i];
        }
    }
}

}  // namespace
}  // namespace harvelin
