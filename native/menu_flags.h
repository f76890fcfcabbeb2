// force_menu_guest_flags: the two guest menu flags the host holds fixed while it drives the game's
// menus (the interactive loop every frame, the headless runner every step).
#pragma once

#include <optional>

#include "machine/verify_state.h"
#include "x86/cpu.h"

namespace game {

inline constexpr uint32_t MENU_INPUT_FLAG = 0x581AEC; // linear; set to 1
inline constexpr uint32_t MENU_BLOCK_FLAG = 0x581AF4; // linear; set to 0

// Writes both flags through the barrier, unless the verifier is on or the write journal records:
// those compare the game's own writes, which a host write would falsify.
void force_menu_guest_flags(const std::optional<VerifyState>& verify, x86::Cpu& cpu);

} // namespace game
