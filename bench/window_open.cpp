// The window's cost of an archive's contents: the main window opens an
// archive as a drop does (OpenPaths, the path the command line and Ctrl+O
// take) and draws its list once; beside it the engine's own reading of the
// same directory into its entry table.
//
//   window_open empty              the window alone, drawn once
//   window_open open ARCHIVE       the window, then ARCHIVE opened and drawn
//   window_open table ARCHIVE      ReadEntryTable of ARCHIVE, no window
//   window_open sort ARCHIVE       the window, ARCHIVE opened, then sorted by
//                                  name and by size as header clicks sort it
//
// Prints one line: the milliseconds the opening took (0 for empty; for sort,
// the name sort's, then the size sort's, each drawn once), the rows
// or entries, and the process's peak resident set in KiB (for table, the peak
// less what the process held before the read: the table's own). Run it
// offscreen (QT_QPA_PLATFORM=offscreen); the window's cost of the archive is
// the peak of `open` less the peak of `empty`.
#include <sys/resource.h>

#include <QApplication>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive_reader.h"
#include "frm_main.h"
#include "startup.h"

using namespace harvelin;

namespace {

long PeakKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

int Table(const std::string& archive) {
    const long before = PeakKib();
    const auto start = std::chrono::steady_clock::now();
    platform::File file;
    ArchiveDirectory directory;
    EntryTable table;
    Error error;
    const DirectoryStatus status = ReadEntryTable(archive, file, directory, table, error);
    file.Close();
    const double ms = MsSince(start);
    if (status != DirectoryStatus::Ok) {
        std::fprintf(stderr, "window_open: %s is not a whole archive\n", archive.c_str());
        return 1;
    }
    std::printf("%.1f %zu %ld\n", ms, table.size(), PeakKib() - before);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "empty") != 0 && argc != 3)) {
        std::fprintf(stderr, "usage: window_open empty | open ARCHIVE | table ARCHIVE\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "table")
        return Table(argv[2]);
    QApplication app(argc, argv);
    QTemporaryDir programFolder;
    auto window = Main(programFolder.path().toStdString());
    while (window->windowHandle() == nullptr || !window->windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
    window->repaint();
    double ms = 0;
    if (mode == "open" || mode == "sort") {
        const auto start = std::chrono::steady_clock::now();
        window->OpenPaths({QString::fromStdString(argv[2])});
        QCoreApplication::processEvents();
        window->repaint();
        ms = MsSince(start);
    }
    const int rows = window->lvwUnPack->model()->rowCount();
    if (mode != "empty" && rows == 0) {
        std::fprintf(stderr, "window_open: the window listed nothing of %s\n", argv[2]);
        return 1;
    }
    if (mode == "sort") {
        double sorted[2] = {0, 0};
        for (int column : {0, 1}) {
            const auto start = std::chrono::steady_clock::now();
            window->lvwUnPack->SortBy(column, Qt::AscendingOrder);
            QCoreApplication::processEvents();
            window->repaint();
            sorted[column] = MsSince(start);
        }
        std::printf("%.1f %.1f %ld\n", sorted[0], sorted[1], PeakKib());
        return 0;
    }
    std::printf("%.1f %d %ld\n", ms, rows, PeakKib());
    return 0;
}
