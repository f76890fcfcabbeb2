// The ACTIONS table: the game commands the host menu offers, in the order the page lists them,
// each a fixed scan code, a key the game has bound in a guest variable, or a host page.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace game {

enum class ActionKind : uint8_t {
    FixedKey = 0, // presses `code`
    BoundKey = 1, // presses the key in the guest dword at link `code` (extended when the next is 4)
    Enhancements = 2,
    Guides = 3,
};

struct ActionEntry {
    std::string_view name;
    ActionKind kind;
    uint32_t code; // scan code, or the link address of the binding
};

inline constexpr uint64_t ACTION_ROWS = 20;
inline constexpr uint64_t ACTIONS_PER_PAGE = 8;
inline constexpr uint64_t ACTION_PAGES = 3;
inline constexpr uint64_t ACTION_ORIGINAL_MAIN_MENU = 19;

inline constexpr std::array<ActionEntry, ACTION_ROWS> ACTION_TABLE = {{
    {"AUTOMAP ON/OFF",          ActionKind::BoundKey,     0x1E3C78},
    {"ENHANCEMENTS",            ActionKind::Enhancements, 0},
    {"PAUSE ON/OFF",            ActionKind::FixedKey,     0x19},
    {"CONTROL GUIDES",          ActionKind::Guides,       0},
    {"SKIP NPC SPEECH",         ActionKind::FixedKey,     0x2B},
    {"CYCLE VDU MONITORS",      ActionKind::BoundKey,     0x1E3C80},
    {"ENLARGE GAME VIEW",       ActionKind::FixedKey,     0x1B},
    {"SHRINK GAME VIEW",        ActionKind::FixedKey,     0x1A},
    {"MAP ZOOM - LARGER AREA",  ActionKind::FixedKey,     0x34},
    {"MAP ZOOM - SMALLER AREA", ActionKind::FixedKey,     0x33},
    {"ENLARGE AUTOMAP",         ActionKind::FixedKey,     0x0D},
    {"SHRINK AUTOMAP",          ActionKind::FixedKey,     0x0C},
    {"NARROW AIRCAR GUN AIM",   ActionKind::FixedKey,     0x1E},
    {"WIDEN AIRCAR GUN AIM",    ActionKind::FixedKey,     0x20},
    {"CENTER AIRCAR GUN AIM",   ActionKind::FixedKey,     0x1F},
    {"EXIT VEHICLE / LAND",     ActionKind::BoundKey,     0x1E3C20},
    {"WEAPONS",                 ActionKind::FixedKey,     0x3B},
    {"VOIDGLEAM POWERS",        ActionKind::FixedKey,     0x3C},
    {"INVENTORY",               ActionKind::FixedKey,     0x3D},
    {"ORIGINAL MAIN MENU",      ActionKind::FixedKey,     0x01},
}};

} // namespace game
