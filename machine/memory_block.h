// MemoryBlock: one DOS or extended memory block handed to the guest.
#pragma once

#include <cstdint>

namespace game {

struct MemoryBlock {
    uint32_t start = 0; // linear
    uint32_t size = 0;
};

} // namespace game
