// Read before every source of a Windows build: the names of POSIX types and
// error numbers that the platform face and the shared error mapping still
// spell, and MinGW does not declare. Nothing of the Win32 layer uses them.
#pragma once

#include <errno.h>
#include <sys/types.h>

#ifdef __cplusplus
using uid_t = unsigned;
using gid_t = unsigned;
#endif

// Error numbers Windows has no use for, at values no MinGW error takes.
#ifndef EDQUOT
#define EDQUOT 10069
#endif
#ifndef ETXTBSY
#define ETXTBSY 10139
#endif

#ifdef __cplusplus
#include <cstdlib>
// MinGW's C library has no aligned_alloc whose memory free() releases. The
// buffers the engine asks it for need their alignment for speed only, so
// malloc's own serves.
namespace std {
inline void* aligned_alloc(size_t, size_t size) {
    return std::malloc(size);
}
}  // namespace std
#endif
