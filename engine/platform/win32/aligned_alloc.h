// Read before every C++ source of a Windows build: MinGW's C library has no
// aligned_alloc whose memory free() releases. The buffers the engine asks it
// for need their alignment for speed only, so malloc's own serves.
#pragma once

#ifdef __cplusplus
#include <cstdlib>
namespace std {
inline void* aligned_alloc(size_t, size_t size) {
    return std::malloc(size);
}
}  // namespace std
#endif
