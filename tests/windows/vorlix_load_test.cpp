// Vorlix.dll as the program reaches it: loaded by name from this program's
// folder, the export found by its undecorated name, and called through the
// standard calling convention with five 32-bit arguments. The stack pointer is
// compared around the call, so a callee that leaves its 20 bytes of
// arguments behind (or removes too many) fails here.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using VorlixCall = int32_t(__stdcall*)(uint8_t*, uint32_t, const uint8_t*, uint32_t, int32_t);

int failures = 0;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

#if defined(__i386__)
// Calls through `call` with the arguments pushed by hand and reports the
// stack pointer's move across the call: 0 when the callee removed exactly
// its arguments. The stack pointer is kept in esi, which the callee keeps.
int32_t CallMeasured(VorlixCall call, uint8_t* data, uint32_t n, const uint8_t* key, uint32_t kn,
                     int32_t direction, intptr_t* moved) {
    const uint32_t args[5] = {reinterpret_cast<uint32_t>(data), n, reinterpret_cast<uint32_t>(key),
                              kn, static_cast<uint32_t>(direction)};
    void* target = reinterpret_cast<void*>(call);
    int32_t result;
    intptr_t difference;
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "pushl 16(%%edi)\n\t"
        "pushl 12(%%edi)\n\t"
        "pushl 8(%%edi)\n\t"
        "pushl 4(%%edi)\n\t"
        "pushl (%%edi)\n\t"
        "call *%%edx\n\t"
        "movl %%esp, %%ecx\n\t"
        "subl %%esi, %%ecx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(result), "=c"(difference), "+d"(target)
        : "D"(args)
        : "esi", "memory", "cc");
    *moved = difference;
    return result;
}
#else
int32_t CallMeasured(VorlixCall call, uint8_t* data, uint32_t n, const uint8_t* key, uint32_t kn,
                     int32_t direction, intptr_t* moved) {
    // One convention on 64-bit Windows; the caller owns the stack there.
    *moved = 0;
    return call(data, n, key, kn, direction);
}
#endif

std::string Hex(const uint8_t* bytes, size_t n) {
    std::string out;
    char piece[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(piece, sizeof piece, i == 0 ? "%02X" : " %02X", bytes[i]);
        out += piece;
    }
    return out;
}

}  // namespace

int main() {
    // The program's own folder, never the current one.
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    Check(length > 0 && length < MAX_PATH, "own path");
    std::wstring folder(path, length);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    HMODULE library = LoadLibraryW((folder + L"Vorlix.dll").c_str());
    Check(library != nullptr, "LoadLibraryW Vorlix.dll");
    if (library == nullptr)
        return 1;
    auto call =
        reinterpret_cast<VorlixCall>(reinterpret_cast<void*>(GetProcAddress(library, "Vorlix")));
    Check(call != nullptr, "GetProcAddress Vorlix");
    Check(GetProcAddress(library, "_Vorlix@20") == nullptr, "no decorated export");
    if (call == nullptr)
        return 1;

    struct Case {
        const char* what;
        uint8_t data[8];
        uint32_t length;
        uint8_t key[4];
        uint32_t keyLength;
        int32_t direction;
        int32_t result;
        uint8_t expected[8];
    } cases[] = {
        {"one-byte key v gives v, 2v, 3v",
         {0, 0, 0, 0, 0, 0},
         6,
         {0x05},
         1,
         0,
         1,
         {0x05, 0x0A, 0x0F, 0x14, 0x19, 0x1E}},
        {"sum carries across the key's wrap",
         {0, 0, 0, 0, 0},
         5,
         {0x10, 0x20, 0x30},
         3,
         0,
         1,
         {0x10, 0x30, 0x60, 0x70, 0x90}},
        {"direction 1 deciphers",
         {0x10, 0x30, 0x60, 0x70, 0x90},
         5,
         {0x10, 0x20, 0x30},
         3,
         1,
         1,
         {0, 0, 0, 0, 0}},
        {"lowest direction deciphers",
         {0x10, 0x30, 0x60, 0x70, 0x90},
         5,
         {0x10, 0x20, 0x30},
         3,
         INT32_MIN,
         1,
         {0, 0, 0, 0, 0}},
        {"only the given length changes",
         {0, 0, 0, 0},
         2,
         {0x10, 0x20, 0x30},
         3,
         0,
         1,
         {0x10, 0x30, 0, 0}},
        {"key length 0 touches nothing",
         {0x11, 0x22, 0x33},
         3,
         {0x05},
         0,
         0,
         0,
         {0x11, 0x22, 0x33}},
        {"data length 0 touches nothing",
         {0x11, 0x22, 0x33},
         0,
         {0x05},
         1,
         0,
         0,
         {0x11, 0x22, 0x33}},
    };
    for (Case& c : cases) {
        intptr_t moved = -1;
        const int32_t result =
            CallMeasured(call, c.data, c.length, c.key, c.keyLength, c.direction, &moved);
        std::printf("%s: result %d, stack moved %d, bytes %s\n", c.what, static_cast<int>(result),
                    static_cast<int>(moved), Hex(c.data, sizeof c.data).c_str());
        Check(result == c.result, c.what);
        Check(moved == 0, "stack balanced across the call");
        Check(std::memcmp(c.data, c.expected, sizeof c.data) == 0, c.what);
    }
    FreeLibrary(library);
    std::printf("%d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
