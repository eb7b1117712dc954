// One message of the message center: a numbered notice from a worker to the main window, with
// its payload and, for network failures, the DCMTK condition behind it.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

#include <cstdint>

struct CenterMessage {
    std::int32_t id = 0;
    // A count, a code, two packed 16-bit counts (packCounts), or for a few ids a heap block
    // that the receiver frees.
    std::intptr_t value = 0;
    // Filled by producers, never read by the window.
    std::int32_t secondValue = 0;
    OFCondition condition = EC_Normal;
    // Frees a heap block in value when the message is discarded without being handled; the
    // receiver that handles it frees the block itself.
    void (*freePayload)(std::intptr_t value) = nullptr;
};

// Two counts in one value: the first in bits 16 to 31, the second in bits 0 to 15. Each count
// is cut to its 16 bits.
constexpr std::intptr_t packCounts(int first, int second) {
    return static_cast<std::intptr_t>((static_cast<std::uint32_t>(first) & 0xFFFFu) << 16 |
                                      (static_cast<std::uint32_t>(second) & 0xFFFFu));
}
constexpr int firstCount(std::intptr_t value) {
    return static_cast<int>((value >> 16) & 0xFFFF);
}
constexpr int secondCount(std::intptr_t value) {
    return static_cast<int>(value & 0xFFFF);
}
