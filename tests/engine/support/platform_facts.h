// What the platform says of a file, as text to compare two ways of asking.
#pragma once

#include <string>

#include "platform/platform.h"

namespace harvelin::test {

// Everything a lookup gives, or its error number.
inline std::string DescribeFacts(const Error& e, const platform::FileInfo& info) {
    if (e.failed())
        return "error " + std::to_string(e.number());
    return std::to_string(info.isDirectory) + std::to_string(info.isRegular) + " size " +
           std::to_string(info.size) + " id " + std::to_string(info.device) + ":" +
           std::to_string(info.inode) + " times " + std::to_string(info.times.creation) + " " +
           std::to_string(info.times.lastAccess) + " " + std::to_string(info.times.lastWrite) +
           " attr " + std::to_string(info.attributes);
}

}  // namespace harvelin::test
