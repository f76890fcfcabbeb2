// The guest's fixed memory layout: BIOS data area, program segment prefix, environment block,
// interrupt stubs and the return trap, the boot descriptors, the descriptor allocator and the
// host-owned guest area above 8 MiB.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "x86/cpu.h"

namespace game {

struct Machine;

// BIOS data area
inline constexpr uint32_t BDA_VIDEO_MODE = 0x449;
inline constexpr uint32_t BDA_TEXT_COLUMNS = 0x44A;
inline constexpr uint32_t BDA_CRTC_PORT = 0x463;
inline constexpr uint32_t BDA_TIMER_TICKS = 0x46C;
inline constexpr uint32_t BDA_TEXT_ROWS = 0x484;

// DOS process state
inline constexpr uint32_t PSP_ADDR = 0x2000;
inline constexpr uint16_t PSP_SELECTOR = 0x18;
inline constexpr uint32_t ENV_ADDR = 0x3000;
inline constexpr uint16_t ENV_SELECTOR = 0x20;
inline constexpr uint32_t INITIAL_DTA = PSP_ADDR + 0x80;
inline constexpr uint32_t DOS_MEMORY_START = 0x10000;
inline constexpr uint32_t DOS_MEMORY_END = 0x9F000;
inline constexpr uint32_t VGA_WINDOW = 0xA0000;

// Host stubs
inline constexpr uint32_t INT_STUB_BASE = 0xF0000; // vector n at INT_STUB_BASE + 8n
inline constexpr uint32_t RETURN_TRAP = 0xF0800;
inline constexpr uint32_t TIMER_STUB_BASE = 0xF0900;     // event k at TIMER_STUB_BASE + 16k
inline constexpr uint32_t TIMER_HANDLER_TABLE = 0xF0C00; // event k at TIMER_HANDLER_TABLE + 4k
inline constexpr uint16_t RM_STUB_SEGMENT = 0xF000;

// Host-owned guest area, handed out upward in 4 KiB steps and never given back.
inline constexpr uint32_t HOST_AREA_START = 0x800000;
inline constexpr uint32_t HOST_AREA_END = 0x3FF0000;
inline constexpr uint32_t HOST_AREA_STEP = 4096;

// Descriptors
inline constexpr uint16_t FLAT_CODE_SELECTOR = 0x08;
inline constexpr uint16_t FLAT_DATA_SELECTOR = 0x10;
inline constexpr uint32_t FIRST_FREE_DESCRIPTOR = 8;

constexpr uint32_t int_stub_address(uint8_t n) { return INT_STUB_BASE + 8u * n; }

// The first unused entry from 8 upward becomes a fresh data descriptor; its selector, or none
// when the table is full (or has no entry beyond 7).
std::optional<uint16_t> alloc_descriptor(std::vector<x86::Descriptor>& descriptors);

// Reserves n bytes of the host-owned area: the address, or none when the pointer would pass
// HOST_AREA_END (the pointer is then unchanged).
std::optional<uint32_t> reserve_guest_area(Machine& m, uint32_t n);

// Entries 1 to 4: flat code, flat data, the PSP and the environment.
void set_boot_descriptors(x86::Cpu& cpu);

// The BIOS data area values, the program segment prefix (its dword at +5Ch is initial_esp) and
// the environment block, each write through the barrier.
void write_bios_data_area(x86::Cpu& cpu);
void write_program_segment_prefix(x86::Cpu& cpu, uint32_t initial_esp);
void write_environment_block(x86::Cpu& cpu);

// The 256 interrupt stubs (host trap n, IRET) and the return trap (host trap 0x100, HLT).
void write_interrupt_stubs(x86::Cpu& cpu);
void write_return_trap(x86::Cpu& cpu);

} // namespace game
