// The cipher library: its one export, its bytes against a plain reference
// loop, and every kernel width, also those this processor would not pick.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Windows builds have the cipher without the engine, so only its hex helpers.
#if defined(_WIN32)
#include "hex.h"
#else
#include <elf.h>

#include "fakes.h"
#endif

// Each kernel is called by name as well, so the narrower paths are checked
// even where the export picks AVX2.
#include "vorlix.h"
#include "vorlix_kernels.h"

namespace harvelin {
namespace {

using Bytes = std::vector<uint8_t>;
using vorlix_internal::Kernel;

// The cipher as written in its definition, one byte at a time.
int32_t ReferenceVorlix(uint8_t* data, uint32_t dataLength, const uint8_t* key, uint32_t keyLength,
                        int32_t direction) {
    // Without this guard an empty key would still be read at key[0], and keyLength - 1 would wrap
    // to the largest uint32_t, so the index would never return to 0.
    if (dataLength == 0 || keyLength == 0)
        return 0;
    // The running sum of key bytes is carried on when the key starts over. With key 10 20 30 over
    // five zero bytes the sums are 10, 30, 60, then 60 + 10 = 70 and 70 + 20 = 90.
    uint8_t sum = 0;
    uint32_t k = 0;
    for (uint32_t i = 0; i < dataLength; ++i) {
        // The cast keeps the sum modulo 256: three steps of 0x60 give 0x120, which is kept as
        // 0x20.
        sum = static_cast<uint8_t>(sum + key[k]);
        // Only 0 enciphers; every other value, negative ones included, deciphers. The sum depends
        // on the key and never on the data, so subtracting the same sums undoes the addition.
        data[i] = direction == 0 ? static_cast<uint8_t>(data[i] + sum)
                                 : static_cast<uint8_t>(data[i] - sum);
        k = k + 1;
        // The index moves on whatever the key byte was, so a zero byte in the key uses up a
        // position without changing the sum.
        if (k > keyLength - 1)
            k = 0;
    }
    return 1;
}

// One way of running the cipher: the library's export, or one kernel.
struct Implementation {
    std::string name;
    // Has the parameters of the export and works in place. The tests expect 1 when the cipher ran
    // and 0 when either length was zero.
    std::function<int32_t(uint8_t*, uint32_t, const uint8_t*, uint32_t, int32_t)> run;
};

// The tests loop over this list, so a kernel added here is covered by all the loops at once. The
// list differs between machines, which is why failure messages carry the name.
std::vector<Implementation> Implementations() {
    std::vector<Implementation> impls;
    impls.push_back({"export", Vorlix});
    // Turns a kernel choice into a function with the export's parameters. The inner lambda copies
    // k, since the outer parameter is gone by the time the function is called.
    auto kernel = [](Kernel k) {
        return [k](uint8_t* d, uint32_t n, const uint8_t* key, uint32_t kn, int32_t dir) {
            return vorlix_internal::Run(d, n, key, kn, dir, k);
        };
    };
    impls.push_back({"portable", kernel(Kernel::Portable)});
#if VORLIX_X86
    impls.push_back({"sse2", kernel(Kernel::Sse2)});
    // Running AVX2 instructions on a processor without them would kill the test program, so there
    // the kernel is left out and its path stays untested.
    if (__builtin_cpu_supports("avx2"))
        impls.push_back({"avx2", kernel(Kernel::Avx2)});
#endif
    return impls;
}

// Turns the hex text of the test tables into bytes, going through a std::string because that is
// what the helper returns.
Bytes B(const std::string& hex) {
    std::string raw = test::Hex(hex);
    return Bytes(raw.begin(), raw.end());
}

// Comparing hex text makes a failed check print readable bytes. Expected strings pass through B
// first, so both sides have the same spacing and letter case.
std::string H(const Bytes& bytes) {
    return test::ToHex(std::string(bytes.begin(), bytes.end()));
}

// The standard fixes the output of mt19937, so a seed gives the same bytes on every run and
// platform. With withZeros the positions 3, 10, 17 and so on are forced to zero; shorter results,
// such as a three-byte key, get no forced zero.
Bytes RandomBytes(size_t n, uint32_t seed, bool withZeros) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>(rng());
        if (withZeros && i % 7 == 3)
            out[i] = 0;
    }
    return out;
}

// Checks literal bytes worked out by hand from the definition, independently of ReferenceVorlix,
// so a mistake shared by the reference loop and a kernel would still show.
TEST(Vorlix, DefiningCases) {
    struct Case {
        const char* what;
        const char* data;
        uint32_t length;  // bytes handed over, may be fewer than `data` holds
        const char* key;
        uint32_t keyLength;
        int32_t direction;
        int32_t result;
        const char* expected;
    } cases[] = {
        {"data length 0 touches nothing", "11 22 33", 0, "05", 1, 0, 0, "11 22 33"},
        {"data length 0 deciphering", "11 22 33", 0, "05", 1, 1, 0, "11 22 33"},
        {"key length 0 touches nothing", "11 22 33", 3, "05", 0, 0, 0, "11 22 33"},
        {"key length 0 deciphering", "11 22 33", 3, "05", 0, -1, 0, "11 22 33"},
        {"one-byte key v gives v, 2v, 3v", "00 00 00 00 00 00", 6, "05", 1, 0, 1,
         "05 0A 0F 14 19 1E"},
        {"one-byte key wraps modulo 256", "00 00 00 00 00 00", 6, "60", 1, 0, 1,
         "60 C0 20 80 E0 40"},
        {"adds to the data", "01 02 03 FF", 4, "05", 1, 0, 1, "06 0C 12 13"},
        {"sum carries across the key's wrap", "00 00 00 00 00", 5, "10 20 30", 3, 0, 1,
         "10 30 60 70 90"},
        {"sum wraps modulo 256 without saturation", "00 00 00 00", 4, "FF FF", 2, 0, 1,
         "FF FE FD FC"},
        {"only the given length changes", "00 00 00 00", 2, "10 20 30", 3, 0, 1, "10 30 00 00"},
        {"direction 1 deciphers", "10 30 60 70 90", 5, "10 20 30", 3, 1, 1, "00 00 00 00 00"},
        {"direction 2 deciphers", "10 30 60 70 90", 5, "10 20 30", 3, 2, 1, "00 00 00 00 00"},
        {"direction -1 deciphers", "10 30 60 70 90", 5, "10 20 30", 3, -1, 1, "00 00 00 00 00"},
        {"lowest direction deciphers", "10 30 60 70 90", 5, "10 20 30", 3, INT32_MIN, 1,
         "00 00 00 00 00"},
        {"deciphering subtracts modulo 256", "00 00 00", 3, "01", 1, 1, 1, "FF FE FD"},
        {"zero key byte still advances the index", "00 00 00 00 00", 5, "07 00", 2, 0, 1,
         "07 07 0E 0E 15"},
        {"leading zero key byte", "00 00 00 00", 4, "00 05", 2, 0, 1, "00 05 05 0A"},
        {"data shorter than the key", "00 00", 2, "01 02 03 04", 4, 0, 1, "01 03"},
    };
    for (const Implementation& impl : Implementations()) {
        for (const Case& c : cases) {
            // The cipher overwrites its input, so each implementation gets a fresh copy for each
            // case.
            Bytes data = B(c.data);
            const Bytes key = B(c.key);
            EXPECT_EQ(impl.run(data.data(), c.length, key.data(), c.keyLength, c.direction),
                      c.result)
                << impl.name << ": " << c.what;
            // Compares the whole buffer and not just the first c.length bytes, so a write past the
            // given length is caught, as with 10 30 00 00 for a length of 2.
            EXPECT_EQ(H(data), H(B(c.expected))) << impl.name << ": " << c.what;
        }
        // Zero lengths read nothing at all, not even the pointers.
        uint8_t byte = 0x42;
        // Each of the three calls has at least one zero length and passes null for a range of
        // length zero, so an implementation must test both lengths before it reads either pointer.
        EXPECT_EQ(impl.run(nullptr, 0, nullptr, 0, 0), 0) << impl.name;
        EXPECT_EQ(impl.run(&byte, 1, nullptr, 0, 0), 0) << impl.name;
        EXPECT_EQ(impl.run(nullptr, 0, &byte, 1, 1), 0) << impl.name;
        EXPECT_EQ(byte, 0x42) << impl.name;
    }
}

// Both the running sum and the key index start afresh in each call. In one call key 01 02 gives 1,
// 3, 4, 6; the second half call starts again from 1 and gives 1, 3. Callers therefore can't split
// a buffer into pieces and get the same bytes.
TEST(Vorlix, OneCallDiffersFromTwoHalfCalls) {
    const Bytes key = B("01 02");
    for (const Implementation& impl : Implementations()) {
        Bytes whole(4, 0), halves(4, 0);
        impl.run(whole.data(), 4, key.data(), 2, 0);
        impl.run(halves.data(), 2, key.data(), 2, 0);
        impl.run(halves.data() + 2, 2, key.data(), 2, 0);
        EXPECT_EQ(H(whole), H(B("01 03 04 06"))) << impl.name;
        EXPECT_EQ(H(halves), H(B("01 03 01 03"))) << impl.name;
    }
}

// Every implementation gives the reference loop's bytes, for key lengths on
// both sides of the vector widths and of the short-key limit, data lengths
// around the key length, the vector widths and the internal step, starts at
// every alignment class, and both directions; the bytes around the range stay
// untouched, and deciphering restores the original.
TEST(Vorlix, MatchesReferenceLoop) {
    const uint32_t keyLengths[] = {1,    2,    3,     43,    52,    255,   256,  257,
                                   1000, 5000, 12287, 12288, 12289, 20000, 40000};
    // Bytes kept behind the range to show overruns. In front there are only as many spare bytes as
    // the offset, so at offset 0 nothing guards the start.
    const size_t kGuard = 64;
    const std::vector<Implementation> impls = Implementations();
    // Goes up with each buffer made, so keys and data differ from one another while the whole run
    // stays repeatable.
    uint32_t seed = 1;
    for (uint32_t keyLength : keyLengths) {
        const Bytes key = RandomBytes(keyLength, seed++, true);
        std::set<uint64_t> lengths = {0,  1,  15,  16,  17,   31,   32,   33,   63,
                                      64, 65, 127, 129, 4095, 4096, 4097, 8191, 12345};
        // The signed 64-bit d widens the sum, so key length 1 with d = -1 gives 0 and not a
        // wrapped 32-bit value. The set drops lengths that are already there.
        for (int64_t d : {-1, 0, 1})
            lengths.insert(keyLength + d);
        // Three full key periods and a partial one: a 43-byte key gives 134 bytes.
        lengths.insert(3ull * keyLength + 5);
        // This is 4194317 bytes. A 12289-byte key reaches 256 periods at 3145984 bytes, within
        // that length; a 20000-byte key would need 5120000.
        lengths.insert(4ull * 1024 * 1024 + 13);  // past 256 key periods for most keys
        for (uint64_t length64 : lengths) {
            const uint32_t length = static_cast<uint32_t>(length64);
            // True for the 4 MiB length and for 120005, which is three periods of the 40000-byte
            // key plus 5. These take only two offsets, as each one costs several passes over the
            // buffer per implementation and direction.
            const bool big = length > 100000;
            for (size_t offset :
                 big ? std::vector<size_t>{0, 1} : std::vector<size_t>{0, 1, 7, 31}) {
                const Bytes original = RandomBytes(offset + length + kGuard, seed++, false);
                for (int32_t direction : {0, 1}) {
                    // Starts as a copy of the whole buffer, so the comparison below also covers
                    // the bytes before and after the ciphered range.
                    Bytes expected = original;
                    ReferenceVorlix(expected.data() + offset, length, key.data(), keyLength,
                                    direction);
                    for (const Implementation& impl : impls) {
                        Bytes data = original;
                        impl.run(data.data() + offset, length, key.data(), keyLength, direction);
                        // Reducing the comparison to a bool keeps the test framework from printing
                        // the contents of large vectors; the message names the parameters instead.
                        const bool same = data == expected;
                        EXPECT_TRUE(same)
                            << impl.name << " key length " << keyLength << ", data length "
                            << length << ", offset " << offset << ", direction " << direction;
                        // Leaves the whole test, so the remaining implementations and key lengths
                        // are not tried after a first mismatch.
                        if (!same)
                            return;  // one report per fault is enough
                        // Runs the opposite direction over the result. For direction 1 the random
                        // data is deciphered first and enciphered back, which must restore it just
                        // as well.
                        impl.run(data.data() + offset, length, key.data(), keyLength,
                                 direction == 0 ? 1 : 0);
                        EXPECT_TRUE(data == original)
                            << impl.name << " round trip, key length " << keyLength
                            << ", data length " << length << ", offset " << offset;
                    }
                }
            }
        }
    }
}

// Eight threads call the export at the same time, each with its own key and buffer. State shared
// between calls inside the library could mix their sums and give wrong bytes.
TEST(Vorlix, ThreadsCipherTheirOwnBuffersAtOnce) {
    const int kThreads = 8;
    std::vector<Bytes> buffers, expected, keys;
    for (int t = 0; t < kThreads; ++t) {
        // Key lengths run from 40 to 131 and buffer sizes from 300000 to 307000, so the threads
        // work at different positions in their keys. The seeds 100 to 107 and 200 to 207 don't
        // overlap.
        keys.push_back(RandomBytes(40 + 13 * t, 100 + t, true));
        buffers.push_back(RandomBytes(300000 + 1000 * t, 200 + t, false));
        expected.push_back(buffers.back());
        ReferenceVorlix(expected.back().data(), static_cast<uint32_t>(expected.back().size()),
                        keys.back().data(), static_cast<uint32_t>(keys.back().size()), 0);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it. The vectors are captured by reference
        // and must not grow from here on, since that would move the elements the threads use.
        threads.emplace_back([&, t] {
            Vorlix(buffers[t].data(), static_cast<uint32_t>(buffers[t].size()), keys[t].data(),
                   static_cast<uint32_t>(keys[t].size()), 0);
        });
    }
    // All threads must finish before the buffers are read, and destroying a std::thread that was
    // not joined ends the program.
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_TRUE(buffers[t] == expected[t]) << "thread " << t;
}

#if !defined(_WIN32)
// The dynamic symbols of an ELF shared library, read from the file itself.
struct DynamicSymbol {
    std::string name;
    // False for a symbol the library imports, which has the section index SHN_UNDEF.
    bool defined;
    unsigned char binding;
    unsigned char type;
};

// Walks the section headers to the dynamic symbol table and resolves each name through the string
// table it links to. A malformed file is recorded as a test failure and the symbols gathered so
// far are returned, so callers need no error check of their own.
std::vector<DynamicSymbol> ReadDynamicSymbols(const std::string& path) {
    const std::string file = test::ReadBytes(path);
    std::vector<DynamicSymbol> symbols;
    // The size test comes first, so the magic and class bytes are read only when a full header is
    // there.
    if (file.size() < sizeof(Elf64_Ehdr) || file.compare(0, SELFMAG, ELFMAG) != 0 ||
        file[EI_CLASS] != ELFCLASS64) {
        ADD_FAILURE() << path << " is not a 64-bit ELF file";
        return symbols;
    }
    // Gives a pointer into the file only if the whole range lies inside it. Subtracting avoids the
    // overflow that offset + size could have: in a 100-byte file, offset 90 leaves 10, so a size
    // of 20 gives null.
    auto at = [&](uint64_t offset, uint64_t size) -> const char* {
        if (offset > file.size() || size > file.size() - offset)
            return nullptr;
        return file.data() + offset;
    };
    Elf64_Ehdr eh;
    // The headers and symbols are copied out because the file's bytes need not be aligned for
    // these structures.
    memcpy(&eh, file.data(), sizeof eh);
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    const char* sh = at(eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr));
    if (sh == nullptr) {
        ADD_FAILURE() << path << ": section headers out of range";
        return symbols;
    }
    memcpy(sections.data(), sh, sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& s : sections) {
        // For a symbol table, sh_link is the index of the section with its names, so it is checked
        // before it is used as an index.
        if (s.sh_type != SHT_DYNSYM || s.sh_link >= sections.size())
            continue;
        const Elf64_Shdr& strings = sections[s.sh_link];
        const char* syms = at(s.sh_offset, s.sh_size);
        const char* strs = at(strings.sh_offset, strings.sh_size);
        if (syms == nullptr || strs == nullptr) {
            ADD_FAILURE() << path << ": symbol table out of range";
            return symbols;
        }
        // Entry 0 of an ELF symbol table is reserved and names nothing.
        for (uint64_t i = 1; i < s.sh_size / sizeof(Elf64_Sym); ++i) {
            Elf64_Sym sym;
            memcpy(&sym, syms + i * sizeof(Elf64_Sym), sizeof sym);
            if (sym.st_name >= strings.sh_size)
                continue;
            // Limits the name to the rest of the string table, so one without a terminating zero
            // can't run past its end.
            const size_t room = strings.sh_size - sym.st_name;
            symbols.push_back({std::string(strs + sym.st_name, strnlen(strs + sym.st_name, room)),
                               sym.st_shndx != SHN_UNDEF, ELF64_ST_BIND(sym.st_info),
                               ELF64_ST_TYPE(sym.st_info)});
        }
    }
    return symbols;
}

// The library exports Vorlix and nothing else, and takes nothing from the
// platform: its only imports are the weak hooks every shared library carries
// (and the sanitizer runtimes in a sanitizer build).
TEST(VorlixLibrary, ExportsOnlyVorlixAndImportsNothing) {
    const std::string path = HARVELIN_BIN_DIR "/libVorlix.so";
    const std::vector<DynamicSymbol> symbols = ReadDynamicSymbols(path);
    const std::set<std::string> weakHooks = {"__cxa_finalize", "__gmon_start__",
                                             "_ITM_registerTMCloneTable",
                                             "_ITM_deregisterTMCloneTable"};
    // ThreadSanitizer leaves every function through a cleanup, which brings
    // the unwinder's two entry points along.
    const bool threadSanitizer =
        std::any_of(symbols.begin(), symbols.end(),
                    [](const DynamicSymbol& s) { return s.name.rfind("__tsan", 0) == 0; });
    const std::set<std::string> tsanUnwinder = {"__gxx_personality_v0", "_Unwind_Resume"};
    // Counted because the loop alone would pass on an empty symbol list; the check at the end
    // needs exactly one.
    int vorlix = 0;
    for (const DynamicSymbol& s : symbols) {
        if (s.defined) {
            EXPECT_EQ(s.name, "Vorlix") << "unexpected export";
            EXPECT_EQ(s.type, STT_FUNC) << s.name;
            EXPECT_EQ(s.binding, STB_GLOBAL) << s.name;
            vorlix += s.name == "Vorlix";
        } else {
            const bool sanitizer =
                s.name.rfind("__asan", 0) == 0 || s.name.rfind("__ubsan", 0) == 0 ||
                s.name.rfind("__sanitizer", 0) == 0 || s.name.rfind("__tsan", 0) == 0 ||
                (threadSanitizer && tsanUnwinder.count(s.name) == 1);
            // The name alone is not enough: a strong reference to __cxa_finalize fails too,
            // because only a weak one may stay unresolved when the library is loaded.
            const bool hook = s.binding == STB_WEAK && weakHooks.count(s.name) == 1;
            // An ordinary import such as memcpy is neither a hook nor a sanitizer entry point, so
            // it fails here by name.
            EXPECT_TRUE(hook || sanitizer) << "imports " << s.name;
        }
    }
    EXPECT_EQ(vorlix, 1);
}
#endif

}  // namespace
}  // namespace harvelin
