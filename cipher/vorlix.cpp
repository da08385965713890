#include "vorlix.h"

extern "C" int32_t VORLIX_API Vorlix(uint8_t* data, uint32_t dataLength, const uint8_t* key,
                                     uint32_t keyLength, int32_t direction) {
    if (dataLength == 0 || keyLength == 0) return 0;
    uint8_t sum = 0;
    uint32_t k = 0;
    for (uint32_t i = 0; i < dataLength; ++i) {
        sum = static_cast<uint8_t>(sum + key[k]);
        data[i] = direction == 0 ? static_cast<uint8_t>(data[i] + sum)
                                 : static_cast<uint8_t>(data[i] - sum);
        if (++k == keyLength) k = 0;
    }
    return 1;
}
