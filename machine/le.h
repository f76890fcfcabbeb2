// The loader of the game executable: an LE image behind an MZ stub, built object by object from
// its pages, fixed up with its internal 32-bit offset fixups and copied to guest memory at each
// object's link base + 0x400000. The file is untrusted: every malformed input is an error text.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "machine/result.h"
#include "x86/cpu.h"

namespace game {

struct LoadedObject {
    uint32_t base = 0; // relocation base + 0x400000, wrapping
    uint32_t virtual_size = 0;
    uint32_t flags = 0; // kept, not used
};

struct LoadedLe {
    std::vector<LoadedObject> objects; // in table order
    uint32_t entry_eip = 0;
    uint32_t initial_esp = 0;
};

// Builds and fixes up every object in host memory first; only a fully built image is written
// into guest memory (each write through the barrier). On failure guest memory is untouched.
Result<LoadedLe> load_le(std::span<const uint8_t> file, x86::Cpu& cpu);

} // namespace game
