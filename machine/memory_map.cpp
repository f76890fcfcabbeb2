// Boot's fixed guest memory contents, the boot descriptors, the descriptor allocator and the
// bump allocator of the host-owned guest area.
#include "machine/memory_map.h"

#include <cstring>

#include "machine/machine.h"

namespace game {

// Lays out what a guest finds in low memory at start and hands out two resources later,
// descriptors and host-owned memory. The writers store fixed bytes through the x86 write
// functions, and the PSP refers to the environment by selector, so that selector needs the
// matching boot descriptor. Both allocators return none when exhausted and change nothing then.
std::optional<uint16_t> alloc_descriptor(std::vector<x86::Descriptor>& descriptors)
{
    // Entries 0 to 7 are never handed out, which keeps the boot selectors intact; the first
    // possible result is 8 * 8 = 0x40.
    for (size_t i = FIRST_FREE_DESCRIPTOR; i < descriptors.size() && i < x86::DESCRIPTOR_COUNT;
         ++i) {
        if (descriptors[i].used == 0) {
            descriptors[i] = x86::Descriptor{0, 0, 0x93, 1, 0, 1};
            return static_cast<uint16_t>(i * 8);
        }
    }
    return std::nullopt;
}

std::optional<uint32_t> reserve_guest_area(Machine& m, uint32_t n)
{
    // Rounds up in 64 bits so that a huge n cannot wrap to a small size: 1 gives 4096, 4097 gives
    // 8192. Zero reserves nothing, and the next call returns the same address.
    uint64_t rounded = (uint64_t(n) + HOST_AREA_STEP - 1) / HOST_AREA_STEP * HOST_AREA_STEP;
    uint64_t next = uint64_t(m.guest_alloc_top) + rounded;
    if (next > HOST_AREA_END)
        return std::nullopt;
    uint32_t at = m.guest_alloc_top;
    m.guest_alloc_top = static_cast<uint32_t>(next);
    return at;
}

void set_boot_descriptors(x86::Cpu& cpu)
{
    // The index times 8 is the selector, so entries 1 to 4 must match 0x08, 0x10, PSP_SELECTOR and
    // ENV_SELECTOR. The table must already hold them.
    cpu.descriptors[1] = x86::Descriptor{0, 0xFFFFFFFF, 0x9B, 1, 1, 1};
    cpu.descriptors[2] = x86::Descriptor{0, 0xFFFFFFFF, 0x93, 1, 0, 1};
    cpu.descriptors[3] = x86::Descriptor{PSP_ADDR, 0xFF, 0x93, 1, 0, 1};
    cpu.descriptors[4] = x86::Descriptor{ENV_ADDR, 0xFFF, 0x93, 1, 0, 1};
}

void write_bios_data_area(x86::Cpu& cpu)
{
    x86::write_u8(cpu, BDA_VIDEO_MODE, 3);
    x86::write_u16(cpu, BDA_TEXT_COLUMNS, 80);
    x86::write_u16(cpu, BDA_CRTC_PORT, 0x3D4);
    x86::write_u32(cpu, BDA_TIMER_TICKS, 0);
    // The BIOS keeps the row count minus one here: 24 means 25 rows.
    x86::write_u8(cpu, BDA_TEXT_ROWS, 24);
}

void write_program_segment_prefix(x86::Cpu& cpu, uint32_t initial_esp)
{
    static constexpr uint8_t INT20[] = {0xCD, 0x20};
    x86::write_bytes(cpu, PSP_ADDR, INT20, sizeof INT20);
    x86::write_u16(cpu, PSP_ADDR + 0x02, 0x9FFF);
    x86::write_u16(cpu, PSP_ADDR + 0x2C, ENV_SELECTOR);
    x86::write_u32(cpu, PSP_ADDR + 0x5C, initial_esp);
    // An empty command tail: length 0, then the closing carriage return.
    x86::write_u8(cpu, PSP_ADDR + 0x80, 0);
    x86::write_u8(cpu, PSP_ADDR + 0x81, 0x0D);
}

void write_environment_block(x86::Cpu& cpu)
{
    // The variables, the NUL that ends the list, the count word 1, then the program's path.
    static constexpr char ENV[] =
        "PATH=C:\\\0COMSPEC=C:\\COMMAND.COM\0DOS4G=QUIET\0\0\x01\0C:\\QUORVANE\\QV_HI.EXE";
    // sizeof counts the literal's own final NUL, which ends the path.
    x86::write_bytes(cpu, ENV_ADDR, reinterpret_cast<const uint8_t*>(ENV), sizeof ENV);
}

void write_interrupt_stubs(x86::Cpu& cpu)
{
    for (uint32_t n = 0; n < 256; ++n) {
        // The trap number is a little-endian word after 0F FF. The five bytes fit the 8-byte
        // spacing, and stub 255 at 0xF07F8 ends below RETURN_TRAP.
        const uint8_t stub[5] = {0x0F, 0xFF, static_cast<uint8_t>(n), 0x00, 0xCF};
        x86::write_bytes(cpu, int_stub_address(static_cast<uint8_t>(n)), stub, sizeof stub);
    }
}

void write_return_trap(x86::Cpu& cpu)
{
    static constexpr uint8_t TRAP[] = {0x0F, 0xFF, 0x00, 0x01, 0xF4};
    x86::write_bytes(cpu, RETURN_TRAP, TRAP, sizeof TRAP);
}

} // namespace game
