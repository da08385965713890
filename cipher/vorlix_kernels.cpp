// The running-sum cipher. Byte i (from 0) is shifted by the sum of the first
// i + 1 bytes of the endlessly repeated key, modulo 256. With T the byte sum of
// the whole key, the shift at i = q * L + k is prefix[k] + q * T, so the stream
// after the first key period is the first period plus a constant. The fast
// path builds a bounded piece of the stream on the stack once per call and
// adds it to the data with vectors, adjusting only that constant as it goes.
//
// Deciphering is enciphering with every key byte negated: the negated sum is
// the sum of the negated bytes, so both directions share one kernel.
//
// Nothing here touches memory other than the arguments and the stack, so any
// number of threads may call at once.

#include "vorlix_kernels.h"

#include <cstddef>

#if VORLIX_X86
#include <immintrin.h>
#endif

namespace vorlix_internal {
namespace {

// Stack space for the stream piece. Kept modest so the call is safe on small
// thread stacks, and small enough to stay in the first-level cache.
constexpr size_t kStreamBuffer = 16 * 1024;
// Bytes handed to a kernel per step in the short-key path. A multiple of 32,
// so every step after the first starts at the same alignment.
constexpr size_t kStep = 4096;
// Keys up to this length take the short-key path: one key period plus one
// step of stream fits in the buffer.
constexpr size_t kShortKeyLimit = kStreamBuffer - kStep;

// data[j] += stream[j] + c
void ApplyPortable(uint8_t* data, const uint8_t* stream, size_t n, uint8_t c) {
    for (size_t j = 0; j < n; ++j)
        data[j] = static_cast<uint8_t>(data[j] + stream[j] + c);
}

// dst[j] = src[j] + c; dst and src do not overlap.
void AddConstantPortable(uint8_t* dst, const uint8_t* src, size_t n, uint8_t c) {
    for (size_t j = 0; j < n; ++j)
        dst[j] = static_cast<uint8_t>(src[j] + c);
}

#if VORLIX_X86
__attribute__((target("sse2"))) void ApplySse2(uint8_t* data, const uint8_t* stream, size_t n,
                                               uint8_t c) {
    size_t j = 0;
    // Scalar bytes until the stores are aligned; only the first step of a call
    // can start unaligned.
    for (; j < n && (reinterpret_cast<uintptr_t>(data + j) & 15) != 0; ++j) {
        data[j] = static_cast<uint8_t>(data[j] + stream[j] + c);
    }
    const __m128i vc = _mm_set1_epi8(static_cast<char>(c));
    for (; j + 64 <= n; j += 64) {
        auto* d = reinterpret_cast<__m128i*>(data + j);
        auto* s = reinterpret_cast<const __m128i*>(stream + j);
        __m128i s0 = _mm_add_epi8(_mm_loadu_si128(s), vc);
        __m128i s1 = _mm_add_epi8(_mm_loadu_si128(s + 1), vc);
        __m128i s2 = _mm_add_epi8(_mm_loadu_si128(s + 2), vc);
        __m128i s3 = _mm_add_epi8(_mm_loadu_si128(s + 3), vc);
        _mm_store_si128(d, _mm_add_epi8(_mm_load_si128(d), s0));
        _mm_store_si128(d + 1, _mm_add_epi8(_mm_load_si128(d + 1), s1));
        _mm_store_si128(d + 2, _mm_add_epi8(_mm_load_si128(d + 2), s2));
        _mm_store_si128(d + 3, _mm_add_epi8(_mm_load_si128(d + 3), s3));
    }
    for (; j + 16 <= n; j += 16) {
        auto* d = reinterpret_cast<__m128i*>(data + j);
        __m128i s = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stream + j)), vc);
        _mm_store_si128(d, _mm_add_epi8(_mm_load_si128(d), s));
    }
    for (; j < n; ++j)
        data[j] = static_cast<uint8_t>(data[j] + stream[j] + c);
}

__attribute__((target("sse2"))) void AddConstantSse2(uint8_t* dst, const uint8_t* src, size_t n,
                                                     uint8_t c) {
    const __m128i vc = _mm_set1_epi8(static_cast<char>(c));
    size_t j = 0;
    for (; j + 16 <= n; j += 16) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j), _mm_add_epi8(s, vc));
    }
    for (; j < n; ++j)
        dst[j] = static_cast<uint8_t>(src[j] + c);
}

__attribute__((target("avx2"))) void ApplyAvx2(uint8_t* data, const uint8_t* stream, size_t n,
                                               uint8_t c) {
    size_t j = 0;
    for (; j < n && (reinterpret_cast<uintptr_t>(data + j) & 31) != 0; ++j) {
        data[j] = static_cast<uint8_t>(data[j] + stream[j] + c);
    }
    const __m256i vc = _mm256_set1_epi8(static_cast<char>(c));
    for (; j + 128 <= n; j += 128) {
        auto* d = reinterpret_cast<__m256i*>(data + j);
        auto* s = reinterpret_cast<const __m256i*>(stream + j);
        __m256i s0 = _mm256_add_epi8(_mm256_loadu_si256(s), vc);
        __m256i s1 = _mm256_add_epi8(_mm256_loadu_si256(s + 1), vc);
        __m256i s2 = _mm256_add_epi8(_mm256_loadu_si256(s + 2), vc);
        __m256i s3 = _mm256_add_epi8(_mm256_loadu_si256(s + 3), vc);
        _mm256_store_si256(d, _mm256_add_epi8(_mm256_load_si256(d), s0));
        _mm256_store_si256(d + 1, _mm256_add_epi8(_mm256_load_si256(d + 1), s1));
        _mm256_store_si256(d + 2, _mm256_add_epi8(_mm256_load_si256(d + 2), s2));
        _mm256_store_si256(d + 3, _mm256_add_epi8(_mm256_load_si256(d + 3), s3));
    }
    for (; j + 32 <= n; j += 32) {
        auto* d = reinterpret_cast<__m256i*>(data + j);
        __m256i s =
            _mm256_add_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(stream + j)), vc);
        _mm256_store_si256(d, _mm256_add_epi8(_mm256_load_si256(d), s));
    }
    for (; j < n; ++j)
        data[j] = static_cast<uint8_t>(data[j] + stream[j] + c);
}

__attribute__((target("avx2"))) void AddConstantAvx2(uint8_t* dst, const uint8_t* src, size_t n,
                                                     uint8_t c) {
    const __m256i vc = _mm256_set1_epi8(static_cast<char>(c));
    size_t j = 0;
    for (; j + 32 <= n; j += 32) {
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + j));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + j), _mm256_add_epi8(s, vc));
    }
    for (; j < n; ++j)
        dst[j] = static_cast<uint8_t>(src[j] + c);
}
#endif

struct Kernels {
    void (*apply)(uint8_t*, const uint8_t*, size_t, uint8_t);
    void (*addConstant)(uint8_t*, const uint8_t*, size_t, uint8_t);
};

Kernels KernelsFor(Kernel kernel) {
#if VORLIX_X86
    if (kernel == Kernel::Avx2) {
        return {ApplyAvx2, AddConstantAvx2};
    }
    if (kernel == Kernel::Sse2) {
        return {ApplySse2, AddConstantSse2};
    }
#endif
    (void)kernel;
    return {ApplyPortable, AddConstantPortable};
}

// The key byte as the stream adds it: negated when deciphering.
inline uint8_t KeyByte(const uint8_t* key, size_t k, bool subtract) {
    return subtract ? static_cast<uint8_t>(0u - key[k]) : key[k];
}

// Keys of at most kShortKeyLimit bytes. stream[0, n) holds the stream's
// first n bytes (n = key period + one step, or the data length if shorter).
// A step that starts at data position p uses stream + p % L with the constant
// (p / L) * T, since the stream at p + x equals the stream at p % L + x plus
// that constant for every x.
void RunShortKey(const Kernels& kernels, uint8_t* data, uint64_t length, const uint8_t* key,
                 uint32_t keyLength, bool subtract) {
    alignas(64) uint8_t stream[kStreamBuffer];
    const uint64_t n = length < keyLength + kStep ? length : keyLength + kStep;

    uint8_t sum = 0;
    const uint64_t firstPeriod = n < keyLength ? n : keyLength;
    for (uint64_t k = 0; k < firstPeriod; ++k) {
        sum = static_cast<uint8_t>(sum + KeyByte(key, k, subtract));
        stream[k] = sum;
    }
    // Data shorter than the key never reaches a second period, so T is not
    // needed then.
    const uint8_t keySum = firstPeriod == keyLength ? sum : 0;

    // Doubles the filled part, whole key periods at a time: r periods copied
    // further on are shifted by r * T.
    uint64_t filled = firstPeriod;
    uint8_t filledShift = keySum;
    while (filled < n) {
        const uint64_t copy = n - filled < filled ? n - filled : filled;
        kernels.addConstant(stream + filled, stream, copy, filledShift);
        filledShift = static_cast<uint8_t>(filledShift * 2);
        filled += copy;
    }

    // The first step ends where the data reaches 32-byte alignment, so every
    // later step starts aligned.
    uint64_t pos = 0;
    uint64_t stepLength = (0u - reinterpret_cast<uintptr_t>(data)) & 31;
    if (stepLength == 0) {
        stepLength = kStep;
    }
    while (pos < length) {
        const uint64_t len = length - pos < stepLength ? length - pos : stepLength;
        const uint64_t periods = pos / keyLength;
        const uint64_t offset = pos % keyLength;
        kernels.apply(data + pos, stream + offset, len,
                      static_cast<uint8_t>(static_cast<uint8_t>(periods) * keySum));
        pos += len;
        stepLength = kStep;
    }
}

// Keys longer than kShortKeyLimit: the key is taken in pieces that fit the
// buffer. Each piece's prefix sums are computed once and added to that piece's
// place in every key period, with the constant q * T for period q.
void RunLongKey(const Kernels& kernels, uint8_t* data, uint64_t length, const uint8_t* key,
                uint32_t keyLength, bool subtract) {
    alignas(64) uint8_t stream[kStreamBuffer];

    uint8_t keySum = 0;
    for (uint32_t k = 0; k < keyLength; ++k) {
        keySum = static_cast<uint8_t>(keySum + KeyByte(key, k, subtract));
    }

    uint8_t sum = 0;  // running sum at the end of the previous piece
    for (uint64_t start = 0; start < keyLength && start < length; start += kStreamBuffer) {
        const uint64_t pieceEnd =
            keyLength - start < kStreamBuffer ? keyLength : start + kStreamBuffer;
        const uint64_t piece = pieceEnd - start;
        for (uint64_t k = 0; k < piece; ++k) {
            sum = static_cast<uint8_t>(sum + KeyByte(key, start + k, subtract));
            stream[k] = sum;
        }
        uint8_t constant = 0;
        for (uint64_t pos = start; pos < length; pos += keyLength) {
            const uint64_t len = length - pos < piece ? length - pos : piece;
            kernels.apply(data + pos, stream, len, constant);
            constant = static_cast<uint8_t>(constant + keySum);
        }
    }
}

}  // namespace

Kernel BestKernel() {
#if VORLIX_X86
    if (__builtin_cpu_supports("avx2")) {
        return Kernel::Avx2;
    }
    if (__builtin_cpu_supports("sse2")) {
        return Kernel::Sse2;
    }
#endif
    return Kernel::Portable;
}

int32_t Run(uint8_t* data, uint32_t dataLength, const uint8_t* key, uint32_t keyLength,
            int32_t direction, Kernel kernel) {
    if (dataLength == 0 || keyLength == 0) {
        return 0;
    }
    const Kernels kernels = KernelsFor(kernel);
    const bool subtract = direction != 0;
    if (keyLength <= kShortKeyLimit) {
        RunShortKey(kernels, data, dataLength, key, keyLength, subtract);
    } else {
        RunLongKey(kernels, data, dataLength, key, keyLength, subtract);
    }
    return 1;
}

}  // namespace vorlix_internal
