// Data roots for boot tests: a synthetic QV_HI.EXE shaped like the game's (code where the game's
// code lies, with the bytes boot checks at its call sites) in the asset package, and environment
// tables standing in for the process environment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "machine/debug_switches.h"

namespace qvtest {

// Object 1 spans the game's code (every hooked site lies inside), object 2 is a stack.
inline constexpr uint32_t BOOT_CODE_LINK = 0x10000;
inline constexpr uint32_t BOOT_CODE_SIZE = 0x68000;
inline constexpr uint32_t BOOT_STACK_LINK = 0x80000;
inline constexpr uint32_t BOOT_STACK_SIZE = 0x10000;
inline constexpr uint32_t BOOT_ENTRY = BOOT_CODE_LINK + 0x400000;
inline constexpr uint32_t BOOT_INITIAL_ESP = BOOT_STACK_LINK + BOOT_STACK_SIZE + 0x400000;

// The executable: guest program `guest_program` (assembled with org 0x410000) at the start of
// object 1, the game's bytes at every site boot checks before it patches, entry at object 1's
// start and ESP at the top of object 2.
std::vector<uint8_t> game_like_exe(const std::string& guest_program);

// Writes root/iso/QUORVANE/QV_HI.EXE, creating the directories.
void write_game_exe(const std::filesystem::path& root, const std::vector<uint8_t>& exe);

// An environment holding exactly these variables.
game::EnvLookup env_table(std::map<std::string, std::string> vars);

} // namespace qvtest
