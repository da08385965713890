// Writes the seed archives of the fuzz corpus with the engine's own writer:
// plain, enciphered with the default key and with a password, with and
// without times, with kanji and half-width kana names, 表 (whose second byte
// is 0x5C), folders, an empty file, a read-only file and one block larger
// than the extractor's small-block batch.
//
// The fuzz harness restores an odd-length input with the password "secret"
// and an even-length one with the default key, so each seed is padded to the
// parity of the password it was written with (any other password to even,
// where the default key meets it and is refused).
//
// Usage: make_seeds OUTPUT_FOLDER
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "options.h"
#include "ui.h"
#include "writer.h"

namespace {

namespace fs = std::filesystem;
using namespace harvelin;

class QuietWindow : public BusyWindow {
  public:
    void SetEnabled(bool) override {}
    void SetPointer(Pointer) override {}
    void Repaint() override {}
};

class PrintingMessages : public Messages {
  public:
    MsgAnswer Show(const std::string& text, const std::string& title, MsgIcon,
                   MsgButtons buttons) override {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
        return buttons == MsgButtons::Ok ? MsgAnswer::Ok : MsgAnswer::Yes;
    }
    void Beep() override {}
};

void Put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// Fixed times, so the seeds come out the same on every machine.
void SetTimes(const fs::path& path, time_t seconds) {
    struct timespec times[2] = {{seconds, 123456700}, {seconds + 60, 765432100}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

struct Seed {
    const char* name;
    int32_t flags;
    const char* password;
    std::vector<std::string> names;  // relative to the source folder, "/" between parts
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds OUTPUT_FOLDER\n");
        return 2;
    }
    const fs::path out = argv[1];
    fs::create_directories(out);
    const fs::path src = fs::temp_directory_path() / ("harvelin-seeds-" + std::to_string(getpid()));
    fs::remove_all(src);

    Put(src / "a.txt", "abc\n");
    Put(src / "empty.txt", "");
    Put(src / "表.txt", "second byte of the first character is 0x5C\n");
    Put(src / "ﾌｧｲﾙ.dat", std::string("\x00\x01\x02\xff\xfe", 5));
    Put(src / "漢字フォルダ/予定表.txt", "kanji in a folder\n");
    Put(src / "漢字フォルダ/sub/深い.txt", "two levels down\n");
    Put(src / "readonly.txt", "read only\n");
    std::string big(70 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 131) >> 3);
    Put(src / "big.bin", big);
    int t = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src))
        SetTimes(entry.path(), 1700000000 + 86400 * t++);
    fs::permissions(src / "readonly.txt", fs::perms::owner_read | fs::perms::group_read);

    const std::vector<std::string> small = {"a.txt",
                                            "empty.txt",
                                            "表.txt",
                                            "ﾌｧｲﾙ.dat",
                                            "漢字フォルダ/予定表.txt",
                                            "漢字フォルダ/sub/深い.txt",
                                            "readonly.txt"};
    const std::vector<Seed> seeds = {
        {"seed-plain", 0, "", small},
        {"seed-times", OptionTimes, "", small},
        {"seed-cipher-default-key", OptionCipher, "", small},
        {"seed-cipher-password", OptionCipher, "secret", small},
        {"seed-cipher-times-default-key", OptionCipher | OptionTimes, "", small},
        {"seed-cipher-times-password", OptionCipher | OptionTimes, "secret", small},
        {"seed-one-file", 0, "", {"a.txt"}},
        {"seed-same-name-twice", OptionTimes, "", {"a.txt", "a.txt", "表.txt", "表.txt"}},
        {"seed-big-block-plain", OptionTimes, "", {"a.txt", "big.bin"}},
        {"seed-big-block-cipher", OptionCipher, "secret", {"big.bin", "a.txt"}},
        // Neither key the harness tries: refused before anything is made.
        {"seed-cipher-other-password", OptionCipher | OptionTimes, "other", {"a.txt", "表.txt"}},
    };

    QuietWindow window;
    PrintingMessages messages;
    for (const Seed& seed : seeds) {
        const std::string target = (out / seed.name).string();
        const bool wantOdd = std::string(seed.password) == "secret";
        std::vector<std::string> names = seed.names;
        std::vector<std::string> folders(names.size(), src.string() + "/");
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!WriteArchive(window, messages, folders, names, target, ExistingTarget::Replace,
                              seed.flags, nullptr, seed.password)) {
                std::fprintf(stderr, "writing %s failed\n", seed.name);
                return 1;
            }
            if ((fs::file_size(target) % 2 == 1) == wantOdd)
                break;
            // An empty file named "pad" adds 34 + 3 bytes, an odd count.
            Put(src / "pad", "");
            SetTimes(src / "pad", 1700000000);
            names.push_back("pad");
            folders.push_back(src.string() + "/");
        }
        fs::remove(src / "pad");
        std::printf("%s\t%ju bytes\n", seed.name, static_cast<uintmax_t>(fs::file_size(target)));
    }
    fs::permissions(src / "readonly.txt", fs::perms::owner_all);
    fs::remove_all(src);
    return 0;
}
