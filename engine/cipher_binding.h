// The cipher lives in libVorlix.so, bound by name at the first cipher call:
// the program folder's copy first, then the loader's standard search, never
// the current folder. It stays bound until the program ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "errors.h"

namespace harvelin {

// Runs Vorlix on the buffer: direction 0 enciphers, any other value deciphers.
// Fails with 53 when the library cannot be found and 453 when it has no
// export Vorlix; a failed bind is tried again at the next call.
Error CallVorlix(uint8_t* data, uint32_t length, const uint8_t* key, uint32_t keyLength,
                 int32_t direction);

// The cipher's state after 256 x keyLength bytes is its fresh state again: the
// key index is back at 0 and the running sum has gained 256 times the key's
// byte sum, which is 0 modulo 256. So calls on pieces that start at multiples
// of that period give exactly the bytes of one call over the whole block, in
// either direction, while only a small buffer is held. This is the length of
// such a piece near `target` bytes (at least one period), or the whole block
// when a period exceeds 64 MiB and pieces would save nothing.
size_t CipherPieceLength(uint32_t keyLength, int32_t blockSize, size_t target);

// True once the library has been bound in this process.
bool IsCipherLibraryBound();

// Tests only: look in `folder` instead of the program folder, and forget a
// binding made before.
void SetCipherSearchFolderForTests(const std::string& folder);

}  // namespace harvelin
