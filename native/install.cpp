// Boot's installation of the hooks, in its fixed order: the replaced routines, then the host
// features with the code patches, trampolines and return traps they need. The order fixes every
// hook index and every slot address of the host-owned area.
#include <cstdint>
#include <initializer_list>
#include <string>

#include <fmt/format.h>

#include "machine/hooks.h"
#include "native/mod.h"

namespace game {

namespace {

std::string hex_bytes(const uint8_t* bytes, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += fmt::format("{}{:02X}", i ? " " : "", bytes[i]);
    return s;
}

// Patch sites and the sites the host features hook are only valid over the code they were made
// for; any other executable must not be patched, in any build type.
void check_code(const x86::Cpu& cpu, uint32_t linear, std::initializer_list<uint8_t> expected)
{
    uint8_t found[16];
    const size_t n = expected.size();
    x86::read_bytes(cpu, linear, found, n);
    size_t i = 0;
    for (const uint8_t b : expected)
        if (found[i++] != b) {
            const std::string text =
                fmt::format("code check failed at {:08X}: found {}, expected {}", linear,
                            hex_bytes(found, n), hex_bytes(expected.begin(), n));
            x86::fatal(text.c_str());
        }
}

// Row k of the table (from 1).
const HookRow& row_of(const HookTable& table, size_t k) { return table[k - 1]; }

void install_row(Machine& m, x86::Cpu& cpu, const HookRow& row)
{
    if (row.native)
        register_hook(m, cpu, row.link, row.name, row.reg_args, row.returns_eax, row.native);
}

void install_return_trap(Machine& m, x86::Cpu& cpu, const HookRow& row)
{
    uint32_t* field = nullptr;
    const char* failure = nullptr;
    switch (row.trap) {
    case ReturnTrapSlot::Options:
        field = &m.options_return_trap;
        failure = "options return trap";
        break;
    case ReturnTrapSlot::MenuRender:
        field = &m.menu_render_return_trap;
        failure = "menu render return trap";
        break;
    case ReturnTrapSlot::Publish:
        field = &m.publish_return_trap;
        failure = "presentation return trap";
        break;
    case ReturnTrapSlot::None: x86::fatal("return trap row without a slot");
    }
    const uint32_t slot = alloc_return_trap(m, failure);
    *field = slot;
    if (row.native)
        force_register_hook(m, cpu, slot - x86::LINK_BASE, row.name, row.reg_args, row.returns_eax,
                            row.native);
}

struct TrampolineSite {
    uint32_t link;
    uint32_t bytes;
    TrampolineSlot slot;
};

constexpr uint32_t MENU_WRAP_SITES[5] = {0x4E9EA, 0x54F18, 0x4F5AB, 0x5595C, 0x5403D};
constexpr uint32_t MENU_WRAP_BYTES = 7;

constexpr TrampolineSite LATER_TRAMPOLINES[] = {
    {0x53DDC, 4, TRAMP_NATIVE_OPTIONS},
    {0x1899C, 4, TRAMP_NATIVE_HUD    },
    {0x6B3F0, 5, TRAMP_NATIVE_PRESENT},
    {0x12DD4, 4, TRAMP_GAMEPAD_INPUT },
    {0x4E690, 4, TRAMP_MENU_POINTER  },
    {0x54C20, 4, TRAMP_TITLE_POINTER },
    {0x54D97, 5, TRAMP_TITLE_OPTIONS },
    {0x65D34, 5, TRAMP_MENU_RENDER   },
};

// The six menu sites that read the dword 0x5E38CC; each read becomes the constant 1.
constexpr uint32_t MENU_FLAG_READS[6] = {0x44EDE4, 0x44F9D6, 0x44FBF9,
                                         0x4553B8, 0x455E57, 0x4567A1};

} // namespace

void install_hooks(Machine& m, x86::Cpu& cpu, const HookTable& table)
{
    for (size_t k = 1; k <= REPLACED_ROUTINE_ROWS; ++k)
        install_row(m, cpu, row_of(table, k));
    // The verifier compares the game as loaded with the natives; host features would change it.
    if (m.verify)
        return;

    check_code(cpu, 0x41025B, {0xBE, 0x02, 0x00, 0x00, 0x00}); // mov esi, 2
    x86::write_u32(cpu, 0x41025C, 0);                          // mov esi, 0

    for (const uint32_t site : MENU_FLAG_READS) {
        check_code(cpu, site, {0xA1, 0xCC, 0x38, 0x5E, 0x00}); // mov eax, [5E38CCh]
        static constexpr uint8_t MOV_EAX_1[5] = {0xB8, 0x01, 0x00, 0x00, 0x00};
        x86::write_bytes(cpu, site, MOV_EAX_1, sizeof MOV_EAX_1);
    }

    for (size_t k = 0; k < 5; ++k) {
        const HookRow& row = row_of(table, 94 + k);
        if (row.link != MENU_WRAP_SITES[k])
            x86::fatal("registration table out of order");
        m.trampolines[TRAMP_MENU_WRAP_FIRST + k] =
            alloc_trampoline(m, cpu, MENU_WRAP_SITES[k], MENU_WRAP_BYTES);
        install_row(m, cpu, row);
    }
    for (const TrampolineSite& t : LATER_TRAMPOLINES)
        m.trampolines[t.slot] = alloc_trampoline(m, cpu, t.link, t.bytes);

    for (size_t k = 99; k <= 115; ++k) {
        const HookRow& row = row_of(table, k);
        if (row.trap != ReturnTrapSlot::None)
            install_return_trap(m, cpu, row);
        else
            install_row(m, cpu, row);
    }

    check_code(cpu, 0x415459, {0x8D, 0x85, 0x20, 0x59, 0x0E, 0x00}); // lea eax, [ebp+0E5920h]
    install_row(m, cpu, row_of(table, 116));
    check_code(cpu, 0x41551A, {0x8B, 0x84, 0x24, 0x08, 0x05, 0x00, 0x00}); // mov eax, [esp+508h]
    install_row(m, cpu, row_of(table, 117));

    check_code(cpu, 0x44F042, {0xFF, 0x53, 0x04, 0xEB, 0x09}); // call [ebx+4]; jmp short +9
    install_row(m, cpu, row_of(table, 118));
    check_code(cpu, 0x44FB13, {0xFF, 0x53, 0x04, 0xEB, 0x09});
    install_row(m, cpu, row_of(table, 119));
    install_row(m, cpu, row_of(table, 120));

    check_code(cpu, 0x444122, {0x8B, 0x44, 0x24, 0x40}); // mov eax, [esp+40h]
    install_row(m, cpu, row_of(table, 121));
}

} // namespace game
