// Times the three looks a pack takes at its files, each alone, on several
// thread counts in turn: the drop's look at a dropped folder's files, the pack
// command's check that every source is there, and the writer's first pass
// (a pack into a folder that does not exist stops right after it); beside them
// the same looks taken by path, one StatPath after another.
//
//   looks_phases FOLDER [ROUNDS] [THREADS...]
//
// Rounds interleave the thread counts, each round starting at the next one,
// after one warm-up round. Prints each phase's median milliseconds per thread
// count and the median of the per-round ratios to the first count given.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "commands/command_checks.h"
#include "file_looks.h"
#include "folder_scan.h"
#include "pack_list.h"
#include "ui.h"
#include "writer.h"

using namespace harvelin;

namespace {

class NoWindow : public BusyWindow {
  public:
    void SetEnabled(bool) override {}
    void SetPointer(Pointer) override {}
    void Repaint() override {}
};

// Stands in for the message boxes: it keeps the last text for the error lines and counts the
// boxes, which is how main tells that the first pass stopped where it should.
class CountingMessages : public Messages {
  public:
    MsgAnswer Show(const std::string& text, const std::string&, MsgIcon, MsgButtons) override {
        last = text;
        ++shown;
        // Answered at once, so no phase waits for a user while it is timed.
        return MsgAnswer::No;
    }
    void Beep() override {}
    int shown = 0;
    std::string last;
};

// Takes a copy, so sorting leaves the caller's samples in the order they were taken, which the
// ratios at the end rely on. `values` must not be empty.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // An even count averages the middle two: 1, 2, 3, 4 gives 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Returns the wall time of one call, on a clock that never steps back when the system time is set.
template <class F>
double Milliseconds(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: looks_phases FOLDER [ROUNDS] [THREADS...]\n");
        return 2;
    }
    std::string folder = argv[1];
    // "/data/photos/" becomes "/data/photos", so that the split further down finds the folder's
    // own name; a lone "/" is kept.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // Text that is no number reads as 0 and is raised to 1, so each median has at least one
    // sample.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    std::vector<int> counts;
    for (int i = 3; i < argc; ++i)
        counts.push_back(std::max(1, std::atoi(argv[i])));
    if (counts.empty())
        counts = {1, 2, 4, 8, 15};

    NoWindow window;
    CountingMessages messages;
    std::vector<std::string> found;
    // This first, untimed scan gives the list that the other phases work on and that every timed
    // scan is compared with.
    ListFolderFiles(window, messages, folder, found, ScanMode::Files, false);
    if (found.empty() || found[0].empty()) {
        std::fprintf(stderr, "no files under %s\n", folder.c_str());
        return 1;
    }
    // Splits each path before the folder's own name: for "/data/photos" k is 6, so
    // "/data/photos/a.jpg" is added as "/data/" and "photos/a.jpg". A folder without a slash gives
    // npos + 1, which is 0, and the first part is empty.
    const size_t k = folder.find_last_of('/') + 1;
    PackList list;
    for (const std::string& path : found)
        list.Add(std::string_view(path).substr(0, k), std::string_view(path).substr(k));

    // A writable array, because mkdtemp puts the name it chose in place of the X's.
    char scratch[] = "/tmp/looks-phases-XXXXXX";
    if (::mkdtemp(scratch) == nullptr)
        return 1;
    const std::string target = std::string(scratch) + "/out.pac";
    // The "missing" folder is never made here, which is what ends the writer after its first pass.
    const std::string unwritable = std::string(scratch) + "/missing/out.pac";

    const char* phases[] = {"drop's looks", "pack checks", "first pass", "drop by path",
                            "folder scan"};
    // times[phase][count] per round
    std::map<int, std::map<int, std::vector<double>>> times;
    // Round 0 is the warm-up, so 7 rounds run the loop 8 times.
    for (int round = 0; round <= rounds; ++round) {
        for (size_t c = 0; c < counts.size(); ++c) {
            // With counts 1, 2, 4, round 1 runs them as 2, 4, 1, so no count always goes first or
            // always follows the same pause.
            const int threads = counts[(c + static_cast<size_t>(round)) % counts.size()];
            ::setenv("HARVELIN_THREADS", std::to_string(threads).c_str(), 1);
            // Handed to the scan, the looks and the checks; the WriteArchive call gets no such
            // argument, and the same count stands in the environment.
            const RunOptions run{.threads = threads};
            std::vector<std::string> scanned;
            const double scan = Milliseconds([&] {
                ListFolderFiles(window, messages, folder, scanned, ScanMode::Files, false, run);
            });
            // The order counts too. A mismatch, like the other failures in this loop, is only
            // reported, and the time is still recorded.
            if (scanned != found)
                std::fprintf(stderr, "the folder scan gave another list\n");
            // Assigning a new vector gives the memory back, which clear() need not do, so the
            // second list is not held during the later phases.
            scanned = std::vector<std::string>();
            std::vector<platform::FileInfo> infos;
            const double drop = Milliseconds([&] {
                if (LookAtPaths(found, infos, run).error.failed())
                    std::fprintf(stderr, "the drop's looks failed\n");
            });
            // One call after another whatever the thread count, so this row is a yardstick whose
            // ratios should stay near 1.
            const double byPath = Milliseconds([&] {
                platform::FileInfo info;
                for (const std::string& path : found) {
                    if (platform::StatPath(path, info).failed())
                        std::fprintf(stderr, "a look by path failed\n");
                }
            });
            ExistingTarget existing;
            const double checks = Milliseconds([&] {
                if (CheckPackCommand(messages, list, target, existing, run) != PackCheck::Proceed)
                    std::fprintf(stderr, "the checks refused: %s\n", messages.last.c_str());
            });
            // Boxes shown by the earlier phases are forgotten, so the count tested below belongs
            // to the first pass alone.
            messages.shown = 0;
            const double first = Milliseconds([&] {
                WriteArchive(window, messages, list, unwritable, ExistingTarget::Keep, 0, nullptr,
                             "");
            });
            if (messages.shown != 1)
                std::fprintf(stderr, "the first pass did not end at the missing folder\n");
            if (round == 0)
                continue;  // warm-up
            // The first index is the place in `phases`, not the order of running: the scan runs
            // first but is row 4. A new phase needs a name there and a higher bound in the
            // printing loop.
            times[0][threads].push_back(drop);
            times[1][threads].push_back(checks);
            times[2][threads].push_back(first);
            times[3][threads].push_back(byPath);
            times[4][threads].push_back(scan);
        }
    }
    ::rmdir(scratch);

    std::printf("%zu files, %d rounds\n", found.size(), rounds);
    std::printf("%-14s", "phase");
    for (int threads : counts)
        std::printf(" %8d thr", threads);
    std::printf("   (median ms; ratio to %d thread%s)\n", counts[0], counts[0] > 1 ? "s" : "");
    for (int p = 0; p < 5; ++p) {
        std::printf("%-14s", phases[p]);
        for (int threads : counts)
            std::printf(" %12.1f", Median(times[p][threads]));
        std::printf("\n%-14s", "");
        for (int threads : counts) {
            std::vector<double> ratios;
            // Sample r is divided by sample r of the first count, so a slow spell that hit both
            // largely cancels out: 50 ms against 200 ms gives 0.25, and below 1 is faster.
            for (size_t r = 0; r < times[p][threads].size(); ++r)
                ratios.push_back(times[p][threads][r] / times[p][counts[0]][r]);
            std::printf(" %12.2f", Median(ratios));
        }
        std::printf("\n");
    }
    return 0;
}
