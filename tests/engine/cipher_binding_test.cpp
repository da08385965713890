// Binding the cipher library at run time, with real files. These tests change
// the process-wide binding, so they live in a test program of their own; each
// one starts from a forgotten binding.

#include "cipher_binding.h"

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codepage.h"
#include "fakes.h"
#include "platform/platform.h"

namespace harvelin {
namespace {

namespace fs = std::filesystem;

const std::string kBuiltLibrary = HARVELIN_BIN_DIR "/libVorlix.so";

// The files of every mapped copy of libVorlix.so in this process.
std::vector<std::string> MappedCipherLibraries() {
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> found;
    std::string line;
    while (std::getline(maps, line)) {
        const size_t slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string path = line.substr(slash);
        if (fs::path(path).filename() == "libVorlix.so" &&
            std::find(found.begin(), found.end(), path) == found.end()) {
            found.push_back(path);
        }
    }
    return found;
}

std::string Canonical(const std::string& path) {
    return fs::canonical(path).string();
}

// Every name the binding hands to the loader, in order.
std::mutex g_callsLock;
std::vector<std::string> g_dlopenCalls;

void Record(const char* file) {
    std::lock_guard<std::mutex> lock(g_callsLock);
    g_dlopenCalls.push_back(file == nullptr ? "(null)" : file);
}

void* RecordingDlopen(const char* file, int mode) {
    Record(file);
    return ::dlopen(file, mode);
}

// The standard search finds no libVorlix.so, as on a machine where it is not
// installed (this test program's own run path would find the built copy).
void* StandardSearchFindsNothing(const char* file, int mode) {
    Record(file);
    if (file != nullptr && std::strchr(file, '/') == nullptr)
        return nullptr;
    return ::dlopen(file, mode);
}

std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(g_callsLock);
    return g_dlopenCalls;
}

// True when this test program's own file lists libVorlix.so as a needed
// library (DT_NEEDED), so the loader maps it at start-up.
bool ProgramNamesCipherLibrary() {
    const std::string file = test::ReadBytes("/proc/self/exe");
    auto at = [&](uint64_t offset, uint64_t size) -> const char* {
        if (offset > file.size() || size > file.size() - offset)
            return nullptr;
        return file.data() + offset;
    };
    Elf64_Ehdr eh;
    if (file.size() < sizeof eh)
        return false;
    std::memcpy(&eh, file.data(), sizeof eh);
    const char* sh = at(eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr));
    if (sh == nullptr)
        return false;
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), sh, sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& s : sections) {
        if (s.sh_type != SHT_DYNAMIC || s.sh_link >= sections.size())
            continue;
        const Elf64_Shdr& strings = sections[s.sh_link];
        const char* dyn = at(s.sh_offset, s.sh_size);
        const char* strs = at(strings.sh_offset, strings.sh_size);
        if (dyn == nullptr || strs == nullptr)
            return false;
        for (uint64_t i = 0; i < s.sh_size / sizeof(Elf64_Dyn); ++i) {
            Elf64_Dyn d;
            std::memcpy(&d, dyn + i * sizeof d, sizeof d);
            if (d.d_tag != DT_NEEDED || d.d_un.d_val >= strings.sh_size)
                continue;
            const char* name = strs + d.d_un.d_val;
            if (std::string(name, strnlen(name, strings.sh_size - d.d_un.d_val)) ==
                "libVorlix.so") {
                return true;
            }
        }
    }
    return false;
}

// A shared library that every Debian system has and that has no Vorlix.
std::string SomeLibraryWithoutTheExport() {
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            const std::string name = info->dlpi_name == nullptr ? "" : info->dlpi_name;
            if (fs::path(name).filename() == "libm.so.6") {
                *static_cast<std::string*>(out) = name;
                return 1;
            }
            return 0;
        },
        &found);
    return found;
}

class CipherBinding : public ::testing::Test {
  protected:
    void SetUp() override {
        SetCipherSearchFolderForTests(m_folder.path());
        std::lock_guard<std::mutex> lock(g_callsLock);
        g_dlopenCalls.clear();
    }
    void TearDown() override { SetCipherSearchFolderForTests(m_folder.path()); }

    // Enciphers 00 00 00 with the one-byte key 05, which gives 05 0A 0F.
    Error EncipherSample(std::vector<uint8_t>& data) {
        data = {0, 0, 0};
        const uint8_t key = 5;
        return CallVorlix(data.data(), 3, &key, 1, 0);
    }

    test::TempDir m_folder;
};

TEST_F(CipherBinding, MissingLibraryFails53AndIsTriedAgainNextCall) {
    test::ScopedSysCall<void* (*)(const char*, int)> noStandard(&platform::SysCallTable::dlopen,
                                                                StandardSearchFindsNothing);
    std::vector<uint8_t> data;
    Error e = EncipherSample(data);
    EXPECT_EQ(e.number(), 53);
    EXPECT_EQ(e.description(), "ファイルが見つかりません。");
    EXPECT_FALSE(IsCipherLibraryBound());
    EXPECT_EQ(data, (std::vector<uint8_t>{0, 0, 0}));
    // The program folder's copy first, then the installed private copy by its
    // path from there, then the loader's search by bare name; nothing relative
    // to the current folder.
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{m_folder / "libVorlix.so",
                                        m_folder.path() + "/" HARVELIN_LIB_FROM_BIN "/libVorlix.so",
                                        "libVorlix.so"}));

    // The library turns up: the next call binds it.
    fs::copy_file(kBuiltLibrary, m_folder / "libVorlix.so");
    e = EncipherSample(data);
    EXPECT_TRUE(e.ok()) << e.number();
    EXPECT_TRUE(IsCipherLibraryBound());
    EXPECT_EQ(data, (std::vector<uint8_t>{5, 10, 15}));
    const std::vector<std::string> mapped = MappedCipherLibraries();
    EXPECT_NE(std::find(mapped.begin(), mapped.end(), Canonical(m_folder / "libVorlix.so")),
              mapped.end());
}

// An installed program: nothing beside it, its private library in the
// library folder of its prefix, outside the loader's search.
TEST_F(CipherBinding, AnInstalledProgramBindsItsPrivateCopy) {
    test::ScopedSysCall<void* (*)(const char*, int)> noStandard(&platform::SysCallTable::dlopen,
                                                                StandardSearchFindsNothing);
    const fs::path bin = fs::path(m_folder.path()) / "usr/bin";
    const fs::path privateFolder = bin / HARVELIN_LIB_FROM_BIN;
    fs::create_directories(bin);
    fs::create_directories(privateFolder);
    fs::copy_file(kBuiltLibrary, privateFolder / "libVorlix.so");
    SetCipherSearchFolderForTests(bin.string());
    std::vector<uint8_t> data;
    Error e = EncipherSample(data);
    EXPECT_TRUE(e.ok()) << e.number();
    EXPECT_EQ(data, (std::vector<uint8_t>{5, 10, 15}));
    const std::vector<std::string> mapped = MappedCipherLibraries();
    EXPECT_NE(std::find(mapped.begin(), mapped.end(), Canonical(privateFolder / "libVorlix.so")),
              mapped.end());
}

TEST_F(CipherBinding, LibraryWithoutTheExportFails453) {
    const std::string other = SomeLibraryWithoutTheExport();
    ASSERT_FALSE(other.empty());
    fs::copy_file(other, m_folder / "libVorlix.so");
    test::ScopedSysCall<void* (*)(const char*, int)> record(&platform::SysCallTable::dlopen,
                                                            RecordingDlopen);
    std::vector<uint8_t> data;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Error e = EncipherSample(data);
        EXPECT_EQ(e.number(), 453) << "attempt " << attempt;
        EXPECT_FALSE(e.description().empty());
        EXPECT_FALSE(IsCipherLibraryBound());
        EXPECT_EQ(data, (std::vector<uint8_t>{0, 0, 0}));
    }
    // A library that was found is not passed over for another one.
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{m_folder / "libVorlix.so", m_folder / "libVorlix.so"}));
}

TEST_F(CipherBinding, StaysBoundOnceBound) {
    fs::copy_file(kBuiltLibrary, m_folder / "libVorlix.so");
    test::ScopedSysCall<void* (*)(const char*, int)> record(&platform::SysCallTable::dlopen,
                                                            RecordingDlopen);
    std::vector<uint8_t> data;
    ASSERT_TRUE(EncipherSample(data).ok());
    ASSERT_EQ(Calls().size(), 1u);
    fs::remove(m_folder / "libVorlix.so");
    for (int i = 0; i < 3; ++i) {
        Error e = EncipherSample(data);
        EXPECT_TRUE(e.ok()) << e.number();
        EXPECT_EQ(data, (std::vector<uint8_t>{5, 10, 15}));
    }
    EXPECT_EQ(Calls().size(), 1u) << "bound again";
}

TEST_F(CipherBinding, ConcurrentFirstCallsBindOnce) {
    fs::copy_file(kBuiltLibrary, m_folder / "libVorlix.so");
    test::ScopedSysCall<void* (*)(const char*, int)> record(&platform::SysCallTable::dlopen,
                                                            RecordingDlopen);
    const int kThreads = 8;
    std::vector<std::vector<uint8_t>> buffers(kThreads);
    std::vector<int> numbers(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] { numbers[t] = EncipherSample(buffers[t]).number(); });
    }
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(numbers[t], 0) << "thread " << t;
        EXPECT_EQ(buffers[t], (std::vector<uint8_t>{5, 10, 15})) << "thread " << t;
    }
    EXPECT_EQ(Calls().size(), 1u);
}

// Engine work that needs no cipher: files through the platform layer and text
// through the code page.
bool DoWorkWithoutCipher() {
    test::TempDir folder;
    const std::string path = folder / "a.txt";
    platform::File out;
    if (platform::File::CreateWrite(path, out).failed())
        return false;
    if (out.Write("abc", 3).failed() || out.Close().failed())
        return false;
    platform::FileInfo info;
    if (platform::StatPath(path, info).failed() || info.size != 3)
        return false;
    std::vector<platform::FolderEntry> entries;
    if (platform::ListFolder(folder.path(), entries).failed())
        return false;
    std::string ansi;
    return ToAnsi("表.txt", ansi) && ansi.size() == 6;
}

// Runs in a process of its own (the program started afresh with only this
// test), so nothing done by other tests is mapped.
int NeverLoadedUntilTheFirstCipherCall() {
    // A test program that names the library among its own dependencies has it
    // mapped by the loader before any engine code runs; there only the
    // engine's requests to the loader can be watched.
    const bool mappedByLoader = ProgramNamesCipherLibrary();
    if (mappedByLoader)
        std::fprintf(stderr, "note: this test program links libVorlix.so\n");
    auto loaded = [&] {
        return IsCipherLibraryBound() || (!mappedByLoader && !MappedCipherLibraries().empty());
    };
    if (loaded()) {
        std::fprintf(stderr, "loaded at start-up\n");
        return 1;
    }
    test::ScopedSysCall<void* (*)(const char*, int)> record(&platform::SysCallTable::dlopen,
                                                            RecordingDlopen);
    if (!DoWorkWithoutCipher()) {
        std::fprintf(stderr, "engine work failed\n");
        return 2;
    }
    if (loaded() || !Calls().empty()) {
        std::fprintf(stderr, "loaded without a cipher call\n");
        return 3;
    }
    uint8_t data[3] = {0, 0, 0};
    const uint8_t key = 5;
    Error e = CallVorlix(data, 3, &key, 1, 0);
    if (e.failed() || data[2] != 15) {
        std::fprintf(stderr, "cipher call failed: %d\n", e.number());
        return 4;
    }
    // Bound from the program folder, which holds the built library (or a copy
    // of the bin folder, when the tests run from one).
    const std::vector<std::string> mapped = MappedCipherLibraries();
    if (!IsCipherLibraryBound() || Calls().size() != 1 || mapped.size() != 1 ||
        mapped[0] != Canonical(platform::ProgramFolder() + "/libVorlix.so")) {
        std::fprintf(stderr, "not bound from the program folder\n");
        return 5;
    }
    std::fprintf(stderr, "bound at the first cipher call\n");
    return 0;
}

// The standard search by bare name, for real: the folder is empty, and this
// test program's run path holds the built library. Alone in its process, so no
// copy bound by another test answers for the bare name.
int FallsBackToTheStandardSearch() {
    test::TempDir empty;
    SetCipherSearchFolderForTests(empty.path());
    uint8_t data[3] = {0, 0, 0};
    const uint8_t key = 5;
    Error e = CallVorlix(data, 3, &key, 1, 0);
    if (e.failed() || data[2] != 15) {
        std::fprintf(stderr, "cipher call failed: %d\n", e.number());
        return 1;
    }
    const std::vector<std::string> mapped = MappedCipherLibraries();
    if (mapped.size() != 1 || mapped[0] != Canonical(kBuiltLibrary)) {
        std::fprintf(stderr, "not bound through the standard search\n");
        return 2;
    }
    std::fprintf(stderr, "bound at the first cipher call\n");
    return 0;
}

// Starts this test program afresh with only the current test, which runs
// `body` there; the parent checks its exit code and last words.
#define EXPECT_IN_FRESH_PROCESS(body)                                \
    do {                                                             \
        GTEST_FLAG_SET(death_test_style, "threadsafe");              \
        EXPECT_EXIT(std::exit(body()), ::testing::ExitedWithCode(0), \
                    "bound at the first cipher call");               \
    } while (0)

TEST(CipherBindingFreshProcess, RunWithoutCipherNeverLoadsTheLibrary) {
    EXPECT_IN_FRESH_PROCESS(NeverLoadedUntilTheFirstCipherCall);
}

TEST(CipherBindingFreshProcess, FallsBackToTheStandardSearch) {
    // The loader's search path is given to the fresh process through the
    // environment: the sanitizers wrap dlopen, and a wrapped dlopen no longer
    // searches the test program's own run path.
    const char* saved = std::getenv("LD_LIBRARY_PATH");
    std::string savedValue = saved ? saved : "";
    ::setenv("LD_LIBRARY_PATH", HARVELIN_BIN_DIR, 1);
    EXPECT_IN_FRESH_PROCESS(FallsBackToTheStandardSearch);
    if (saved) {
        ::setenv("LD_LIBRARY_PATH", savedValue.c_str(), 1);
    } else {
        ::unsetenv("LD_LIBRARY_PATH");
    }
}

}  // namespace
}  // namespace harvelin
