// The 8- and 16-bit parts of a DosRegs packet's registers: reads, and writes that keep every
// other bit of the register, as an assignment to AL, AH or AX keeps the rest of EAX.
#pragma once

#include <cstdint>

#include "machine/dos/dos_regs.h"

namespace game::part {

inline constexpr uint32_t CF = 0x01;
inline constexpr uint32_t ZF = 0x40;

inline uint8_t low8(uint32_t reg) { return static_cast<uint8_t>(reg); }
inline uint8_t high8(uint32_t reg) { return static_cast<uint8_t>(reg >> 8); }
inline uint16_t low16(uint32_t reg) { return static_cast<uint16_t>(reg); }
inline void set_low8(uint32_t& reg, uint32_t v) { reg = (reg & 0xFFFFFF00u) | (v & 0xFFu); }
inline void set_high8(uint32_t& reg, uint32_t v) { reg = (reg & 0xFFFF00FFu) | ((v & 0xFFu) << 8); }
inline void set_low16(uint32_t& reg, uint32_t v) { reg = (reg & 0xFFFF0000u) | (v & 0xFFFFu); }

// A 16-bit register value as the signed number the driver and BIOS calls mean by it.
inline int32_t sign16(uint32_t reg) { return static_cast<int16_t>(static_cast<uint16_t>(reg)); }

} // namespace game::part
