// The program's window icon, drawn at compile time so that it travels inside the binary.
#pragma once

#include <array>
#include <cstdint>

namespace game {

inline constexpr uint32_t PROGRAM_ICON_SIZE = 32;

// PROGRAM_ICON_SIZE x PROGRAM_ICON_SIZE pixels, 0x00RRGGBB, row-major.
const std::array<uint32_t, PROGRAM_ICON_SIZE * PROGRAM_ICON_SIZE>& program_icon();

} // namespace game
