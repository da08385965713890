#include "cipher_binding.h"

#include <algorithm>

#include <atomic>
#include <mutex>

#include "platform/platform.h"

#ifndef HARVELIN_LIB_FROM_BIN
#define HARVELIN_LIB_FROM_BIN "../lib/harvelin"
#endif

namespace harvelin {

namespace {

#if defined(_WIN32)
#define HARVELIN_VORLIX_API __stdcall
#else
#define HARVELIN_VORLIX_API
#endif
using VorlixFunction = int32_t(HARVELIN_VORLIX_API*)(uint8_t*, uint32_t, const uint8_t*, uint32_t,
                                                     int32_t);

constexpr const char* kLibraryName = "libVorlix.so";
constexpr const char* kExportName = "Vorlix";

// The bound export; once set it stays until the program ends, and calls read
// it without taking the lock.
std::atomic<VorlixFunction> g_vorlix{nullptr};
std::mutex g_bindLock;
bool g_useTestFolder = false;
std::string g_testFolder;

// Loads the library (the program folder's copy, then the installed private
// copy, then the loader's standard search) and looks up its export. Called
// with g_bindLock held.
Error Bind() {
    const std::string folder = g_useTestFolder ? g_testFolder : platform::ProgramFolder();
    void* library = nullptr;
    // Only an absolute folder is tried: a relative one would be looked up from
    // the current folder, which must never supply the library.
    if (!folder.empty() && folder.front() == '/') {
        const std::string slashed = folder.back() == '/' ? folder : folder + "/";
        library = platform::LoadLibrary(slashed + kLibraryName);
        if (library == nullptr)
            library = platform::LoadLibrary(slashed + HARVELIN_LIB_FROM_BIN "/" + kLibraryName);
    }
    // A bare name makes the loader search its standard places only.
    if (library == nullptr)
        library = platform::LoadLibrary(kLibraryName);
    if (library == nullptr)
        return Error(kErrFileNotFound);

    void* symbol = platform::FindSymbol(library, kExportName);
    if (symbol == nullptr)
        return Error(kErrEntryNotFound);
    g_vorlix.store(reinterpret_cast<VorlixFunction>(symbol), std::memory_order_release);
    return Error();
}

}  // namespace

Error CallVorlix(uint8_t* data, uint32_t length, const uint8_t* key, uint32_t keyLength,
                 int32_t direction) {
    VorlixFunction vorlix = g_vorlix.load(std::memory_order_acquire);
    if (vorlix == nullptr) {
        std::lock_guard<std::mutex> lock(g_bindLock);
        vorlix = g_vorlix.load(std::memory_order_acquire);
        if (vorlix == nullptr) {
            Error bound = Bind();
            if (bound.failed())
                return bound;
            vorlix = g_vorlix.load(std::memory_order_acquire);
        }
    }
    vorlix(data, length, key, keyLength, direction);
    return Error();
}

bool IsCipherLibraryBound() {
    return g_vorlix.load(std::memory_order_acquire) != nullptr;
}

void SetCipherSearchFolderForTests(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_bindLock);
    g_useTestFolder = true;
    g_testFolder = folder;
    g_vorlix.store(nullptr, std::memory_order_release);
}

size_t CipherPieceLength(uint32_t keyLength, int32_t blockSize, size_t target) {
    constexpr uint64_t kPieceLimit = uint64_t{64} << 20;
    const uint64_t period = uint64_t{256} * keyLength;
    const uint64_t block = blockSize > 0 ? static_cast<uint64_t>(blockSize) : 0;
    if (period == 0 || period > kPieceLimit)
        return static_cast<size_t>(block);
    uint64_t piece = std::max<uint64_t>(1, target / period) * period;
    return static_cast<size_t>(std::min<uint64_t>(piece, block));
}

}  // namespace harvelin
