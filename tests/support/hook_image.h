// A synthetic game object for tests that install the hooks: one LE object over every hook, patch
// and trampoline site of the registration (link 0x10000 to 0x78000), filled with a byte pattern,
// with the bytes that boot's code checks expect planted at their sites, and room for test code
// at link 0x70000, which no hook, patch or trampoline touches.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/le_builder.h"

namespace qvtest {

inline constexpr uint32_t HOOK_IMAGE_LINK_BASE = 0x10000;
inline constexpr uint32_t HOOK_IMAGE_SIZE = 0x68000;
inline constexpr uint32_t HOOK_IMAGE_FREE_LINK = 0x70000; // up to 0x77000
inline constexpr uint32_t HOOK_IMAGE_FREE_SIZE = 0x7000;

// The byte the pattern puts at a link address (before the planted sites).
uint8_t hook_image_pattern(uint32_t link);

// Writes the checked bytes of every code-check site into `object`, whose first byte lies at
// link address `link_base`; sites outside the object are left out.
void plant_hook_sites(std::vector<uint8_t>& object, uint32_t link_base);

// The whole object: the pattern, the planted sites and `code` at HOOK_IMAGE_FREE_LINK. Entry
// point and stack are left to the caller's LeSpec.
LeObjectSpec hook_image_object(const std::vector<uint8_t>& code = {});

} // namespace qvtest
