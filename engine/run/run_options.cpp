/*
 * Chooses a run's thread count, from the environment or else from the machine's cores.
 */
#include "run_options.h"

#include <algorithm>
#include <cstdlib>

#include "platform/platform.h"

namespace harvelin {

int MachineThreads() {
    const int cores = std::max(platform::ProcessorCount(), 1);
    return cores == 1 ? 1 : std::min(cores + 1, kMaxThreads);
}

int ThreadsFromEnvironment() {
    const char* text = std::getenv("HARVELIN_THREADS");
    if (text != nullptr && *text != '\0') {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        // The whole text must be a number: "64" gives 16, while "8x" and "0" fall back to
        // MachineThreads.
        if (*end == '\0' && n >= 1)
            return static_cast<int>(std::min<long>(n, kMaxThreads));
    }
    return MachineThreads();
}

}  // namespace harvelin
