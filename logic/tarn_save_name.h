// The save menu's automatic name: a new save is named after the local date and time, in place of
// the game's own name entry.
#pragma once

#include <cstdint>
#include <string>

#include "machine/machine.h"
#include "platform/local_time.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game::Tarn {

inline constexpr uint32_t SAVE_NAME_TABLE = 0x5E3297; // ten names of 24 bytes, linear
inline constexpr uint32_t SAVE_NAME_BYTES = 24;
inline constexpr uint32_t SAVE_SLOTS = 10;
inline constexpr uint32_t SAVE_NAME_LIMIT = 21; // a usable name is shorter
inline constexpr uint32_t SAVE_MENU_RESUME_LINK = 0x4FE20;
inline constexpr char SAVE_NAME_FAILURE[] =
    "cannot name save: invalid slot or local clock unavailable\n";

// "YYYY-MM-DD hh:mm:ss", each field zero-padded to its width.
std::string save_name(const platform::LocalTime& t);

// --- tarn_save_name.cpp: the native ---
void AutomaticSaveName(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

} // namespace game::Tarn
