// The library's one export: the running-sum cipher on the widest kernel the
// processor runs.

#include "vorlix.h"

#include "vorlix_kernels.h"

extern "C" VORLIX_EXPORT int32_t VORLIX_API Vorlix(uint8_t* data, uint32_t dataLength,
                                                   const uint8_t* key, uint32_t keyLength,
                                                   int32_t direction) {
    using namespace vorlix_internal;
    return Run(data, dataLength, key, keyLength, direction, BestKernel());
}
