// Frees what malloc, aligned_alloc and the like gave, for std::unique_ptr.
#pragma once

#include <cstdlib>

namespace harvelin::platform {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace harvelin::platform
