// The cipher's kernels, the export's and each narrower one, for the library
// and for the tests and benchmarks that check or time a kernel by name.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define VORLIX_X86 1
#endif

namespace vorlix_internal {

enum class Kernel { Portable, Sse2, Avx2 };

// The widest kernel this processor runs.
Kernel BestKernel();

// Vorlix on the given kernel, which the processor must run.
int32_t Run(uint8_t* data, uint32_t dataLength, const uint8_t* key, uint32_t keyLength,
            int32_t direction, Kernel kernel);

}  // namespace vorlix_internal
