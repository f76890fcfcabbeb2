// The guest's stores in order, as the write journal saw them: one masked address per byte.
// Tests compare them with the stores a routine must make, expanded the same way, which checks
// order and width together.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "x86/cpu.h"

namespace qvtest {

struct Store {
    uint32_t addr;
    uint32_t len;
};

// Clears the journal and turns it on.
void start_store_trace(x86::Cpu& cpu);
// The journalled byte addresses since start_store_trace, and the journal off again.
std::vector<uint32_t> stop_store_trace(x86::Cpu& cpu);
// The byte addresses of these stores in order.
std::vector<uint32_t> store_bytes(std::initializer_list<Store> stores);

} // namespace qvtest
