// Tarn::AutomaticSaveName: the chosen slot named after the local time, then the save menu goes on
// past its name entry.
#include "logic/tarn_save_name.h"

#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "logic/tarn_menus.h"
#include "logic/tarn_movement.h"
#include "native/guest.h"
#include "render/image1_layout.h"

namespace game::Tarn {

namespace {

// The save menu's state in its stack slots, at linear ESP + n.
constexpr uint32_t SLOT_CHOSEN = 108; // 1..10
constexpr uint32_t SLOT_INDEX = 76;   // chosen - 1
constexpr uint32_t SLOT_72 = 72;
constexpr uint32_t SLOT_80 = 80;
constexpr uint32_t SLOT_104 = 104;

} // namespace

std::string save_name(const platform::LocalTime& t)
{
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                       t.minute, t.second);
}

void AutomaticSaveName(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    const uint32_t s = esp_slot(cpu, SLOT_CHOSEN);
    std::optional<platform::LocalTime> now;
    if (m.local_clock)
        now = m.local_clock->now();
    const std::string name = now ? save_name(*now) : std::string();
    // The index check keeps the name inside its own 24-byte entry whatever the slot says.
    if (now && name.size() < SAVE_NAME_LIMIT && s - 1 < SAVE_SLOTS) {
        const uint32_t entry = SAVE_NAME_TABLE + SAVE_NAME_BYTES * (s - 1);
        for (uint32_t i = 0; i < SAVE_NAME_BYTES; ++i)
            guest_store<uint8_t>(cpu, entry + i, 0);
        for (uint32_t i = 0; i < name.size(); ++i)
            guest_store<uint8_t>(cpu, entry + i, uint8_t(name[i]));
        set_esp_slot(cpu, SLOT_INDEX, s - 1);
    } else {
        std::fputs(SAVE_NAME_FAILURE, stderr);
        set_esp_slot(cpu, SLOT_CHOSEN, 0);
    }
    set_esp_slot(cpu, SLOT_72, 1);
    set_esp_slot(cpu, SLOT_80, 1);
    set_esp_slot(cpu, SLOT_104, 0);
    guest_store<uint8_t>(cpu, GAME_KEY_FLUSH, 1);
    cpu.eip = at(SAVE_MENU_RESUME_LINK);
    out.set_continue();
}

} // namespace game::Tarn
