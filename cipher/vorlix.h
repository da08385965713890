// The one export of libVorlix.so (Vorlix.dll on Windows).
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define VORLIX_API __stdcall
#define VORLIX_EXPORT
#else
#define VORLIX_API
#define VORLIX_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// Enciphers (direction 0) or deciphers (any other direction) `data` in place
// with the running sum of the endlessly repeated key. Returns 0 and touches
// nothing when either length is 0, else 1.
VORLIX_EXPORT int32_t VORLIX_API Vorlix(uint8_t* data, uint32_t dataLength, const uint8_t* key,
                                        uint32_t keyLength, int32_t direction);

using VorlixFunction = int32_t(VORLIX_API*)(uint8_t*, uint32_t, const uint8_t*, uint32_t, int32_t);
}
