// The cipher's speed beside memcpy of the same size and beside the plain
// byte loop, all in one run. Note that glibc 2.36 copies 64 KiB with
// "rep movsb" on processors that announce fast string moves, which is far
// slower than its vector loop on some AMD Zen processors; run once more with
// GLIBC_TUNABLES=glibc.cpu.x86_rep_movsb_threshold=100000000 to compare with
// the vector copy as well. Every benchmark reports the buffer's size per
// iteration as bytes processed. The cipher works in place (reads and writes
// one buffer); memcpy reads one buffer and writes another of the same size.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "vorlix.h"
// Each kernel by name, so the 16-byte path can be timed on a machine whose
// export picks the 32-byte one.
#include "vorlix_kernels.h"

namespace {

constexpr size_t kKeyLength = 43;

std::vector<uint8_t> Key() {
    std::mt19937 rng(43);
    std::vector<uint8_t> key(kKeyLength);
    for (uint8_t& b : key)
        b = static_cast<uint8_t>(rng());
    return key;
}

// Fills the buffer so every page is mapped before timing starts.
std::vector<uint8_t> Buffer(size_t size) {
    std::vector<uint8_t> buf(size);
    for (size_t i = 0; i < size; ++i)
        buf[i] = static_cast<uint8_t>(i * 131);
    return buf;
}

// The cipher as defined, one byte at a time.
void PlainLoop(uint8_t* data, uint32_t dataLength, const uint8_t* key, uint32_t keyLength,
               int32_t direction) {
    uint8_t sum = 0;
    uint32_t k = 0;
    for (uint32_t i = 0; i < dataLength; ++i) {
        sum = static_cast<uint8_t>(sum + key[k]);
        data[i] = direction == 0 ? static_cast<uint8_t>(data[i] + sum)
                                 : static_cast<uint8_t>(data[i] - sum);
        if (++k == keyLength)
            k = 0;
    }
}

void BM_Vorlix(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> buf = Buffer(size);
    const std::vector<uint8_t> key = Key();
    int32_t direction = 0;
    for (auto _ : state) {
        Vorlix(buf.data(), static_cast<uint32_t>(size), key.data(), kKeyLength, direction);
        direction ^= 1;  // alternate, so the data stays bounded and varied
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

// The export's kernel forced to a narrower width.
void BM_VorlixKernel(benchmark::State& state, vorlix_internal::Kernel kernel) {
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> buf = Buffer(size);
    const std::vector<uint8_t> key = Key();
    int32_t direction = 0;
    for (auto _ : state) {
        vorlix_internal::Run(buf.data(), static_cast<uint32_t>(size), key.data(), kKeyLength,
                             direction, kernel);
        direction ^= 1;
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_Memcpy(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> from = Buffer(size);
    std::vector<uint8_t> to = Buffer(size);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_PlainLoop(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> buf = Buffer(size);
    const std::vector<uint8_t> key = Key();
    int32_t direction = 0;
    for (auto _ : state) {
        PlainLoop(buf.data(), static_cast<uint32_t>(size), key.data(), kKeyLength, direction);
        direction ^= 1;
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

constexpr int64_t k64KiB = 64 << 10;
constexpr int64_t k256MiB = int64_t{256} << 20;

}  // namespace

BENCHMARK(BM_Memcpy)->Arg(k64KiB)->Arg(k256MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Vorlix)->Arg(k64KiB)->Arg(k256MiB)->Unit(benchmark::kMicrosecond);
#if VORLIX_X86
BENCHMARK_CAPTURE(BM_VorlixKernel, sse2, vorlix_internal::Kernel::Sse2)
    ->Arg(k64KiB)
    ->Arg(k256MiB)
    ->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK(BM_PlainLoop)->Arg(k64KiB)->Arg(k256MiB)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
