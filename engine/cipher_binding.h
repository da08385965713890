// The cipher lives in libVorlix.so, bound by name at the first cipher call:
// the program folder's copy first, then the loader's standard search, never
// the current folder. It stays bound until the program ends.
#pragma once

#include <cstdint>
#include <string>

#include "errors.h"

namespace harvelin {

// Runs Vorlix on the buffer: direction 0 enciphers, any other value deciphers.
// Fails with 53 when the library cannot be found and 453 when it has no
// export Vorlix; a failed bind is tried again at the next call.
Error CallVorlix(uint8_t* data, uint32_t length, const uint8_t* key, uint32_t keyLength,
                 int32_t direction);

// True once the library has been bound in this process.
bool IsCipherLibraryBound();

// Tests only: look in `folder` instead of the program folder, and forget a
// binding made before.
void SetCipherSearchFolderForTests(const std::string& folder);

}  // namespace harvelin
