// The game-logic fields of the world object (the same guest object as the renderer's Image1,
// whose shared fields render/image1_layout.h names), the character records it points to, and
// the guest globals of the movement code. Offsets are the game's, in hexadecimal.
#pragma once

#include <cstdint>

#include "render/image1_layout.h"

namespace game::tarn {


// A record at a guest address (a person, a type, an animation set, a frame table): the same
// masked, barrier-checked access as the world object itself.
using RecordRef = Image1Ref;

// --- object arrays beside the renderer's ---
inline constexpr Array<int32_t> OBJECT_EXTENT3{0x6F220};
inline constexpr Array<int32_t> OBJECT_EXTENT4{0x71E88};
inline constexpr Array<int16_t> OBJECT_PERSON{0x7B9F4};
inline constexpr Array<uint8_t> OBJECT_ACTIVE{0x7DB42};
inline constexpr Array<int16_t> OBJECT_WANTED_ANGLE{0x7FC90};
inline constexpr Array<uint8_t> OBJECT_AI_STATE{0x812C4};

// Flag bits of object_flags.
inline constexpr uint32_t FLAG_SWIMS = 0x1000;
inline constexpr uint32_t FLAG_UNTARGETABLE = 0x20000;
inline constexpr uint32_t FLAG_FLOOR = 0x40000;    // others stand on its plane object_z
inline constexpr uint32_t FLAG_CEILING = 0x800000; // blocks from below at its plane object_z
inline constexpr uint32_t SMALL_STEP_MASK = 0x48200000;
inline constexpr uint32_t SMALL_STEP_FLAGS = 0x48000000;

// --- the world's maps and grids ---
inline constexpr uint32_t OPENING_GRIDS = 0xC5094;  // u8 [4 levels][1024 tiles]
inline constexpr uint32_t BLOCKING_GRIDS = 0xC6098; // u16 [2 sets][4 levels][1024 tiles]
inline constexpr uint32_t OPENING_GRID_BYTES = 0x400;
inline constexpr uint32_t BLOCKING_GRID_BYTES = 0x800;
inline constexpr uint32_t BLOCKING_SET_BYTES = 0x2000; // set 1, the walkers', follows set 0
inline constexpr Field<uint32_t> CURRENT_OPENING_GRID{0xC6094};
inline constexpr Field<uint32_t> CURRENT_BLOCKING_GRID{0xCA098};

inline constexpr uint32_t OPENING_COUNT = 96;
inline constexpr Array<int32_t> OPENING_X0{0x141D90};
inline constexpr Array<int32_t> OPENING_X1{0x141F10};
inline constexpr Array<int32_t> OPENING_Y0{0x142090};
inline constexpr Array<int32_t> OPENING_Y1{0x142210};
inline constexpr Array<uint8_t> OPENING_OPEN{0x142390};
inline constexpr Field<int32_t> IGNORE_OPENINGS{0x1423F0};

// --- world fields ---
inline constexpr Field<int32_t> JUMP_FALL_FLAG{0x5E7A8};
inline constexpr Field<int32_t> PLAYER_OBJECT{0x130D04};
inline constexpr Field<int32_t> PLAYER_PERSON{0x130D08};
inline constexpr Field<int32_t> MOVE_FLAG{0x130D18};
inline constexpr Field<int32_t> PLAYER_EYE_HEIGHT{0x130D1C};
inline constexpr Field<int32_t> PERSON_COUNT{0x130D24};
inline constexpr Array<uint32_t> PERSON_RECORDS{0x13141C}; // 256 guest addresses
inline constexpr Array<uint32_t> PERSON_TYPES{0x13181C};
inline constexpr Array<uint32_t> ANIMATION_SETS{0x131B4C};
inline constexpr Array<uint32_t> FRAME_TABLES{0x131B8C};
inline constexpr Field<int32_t> LIFT_CANDIDATE{0x144504};
inline constexpr Field<int32_t> FALL_STEP{0x144B6C};

// --- PersonRecord ---
namespace person {
inline constexpr Field<int16_t> OBJECT{0};
inline constexpr Field<int16_t> TYPE{4};
inline constexpr Field<int32_t> TARGET{8};
inline constexpr Field<int32_t> TARGET_DISTANCE{12};
inline constexpr Field<int16_t> ANIM_RESTART{22};
inline constexpr Field<int16_t> ANIM_WRAPPED{24};
inline constexpr Field<int16_t> KIND{28};
inline constexpr Field<uint16_t> STATE{54};
inline constexpr Field<int32_t> UNTARGETABLE_TIMER{92};
inline constexpr Field<int32_t> HOVER_HEIGHT{96};
inline constexpr Field<int32_t> BOB_OFFSET{100};
inline constexpr Field<int32_t> BOB_RISING{104};
inline constexpr Field<int32_t> COUNTDOWN_TIMER{116};
inline constexpr Field<int32_t> LIFT_OBJECT{124};
inline constexpr Field<int32_t> LIFT_HEIGHT{128};
inline constexpr Field<int32_t> JUMP_TIMER{164};
inline constexpr Field<int32_t> JUMP_SPEED{168};
inline constexpr Field<int32_t> JUMP_VELOCITY{172};
inline constexpr Field<int32_t> JUMP_HEIGHT{176};
inline constexpr Field<uint16_t> JUMP_HEADING{180};
inline constexpr Field<int16_t> SWIMMING{182};
inline constexpr Field<uint8_t> ANIM_SEQUENCE{188};
inline constexpr Field<uint8_t> ANIM_POSITION{189};
} // namespace person

// --- PersonType ---
namespace person_type {
inline constexpr Field<int16_t> ANIMATION_SET{2};
inline constexpr Field<uint8_t> CLASS{58};
inline constexpr Field<uint8_t> FACTION{59};
inline constexpr Array<int8_t> HOSTILITY{60};
} // namespace person_type

// --- AnimationSet ---
namespace animation_set {
inline constexpr Field<int16_t> FRAME_TABLE{2};
inline constexpr Array<uint16_t> POSE_SHAPE{12};
inline constexpr Array<uint8_t> POSE_VIEW_MODE{180};
} // namespace animation_set

// --- FrameTable (20 frames) ---
namespace frame_table {
inline constexpr Array<uint8_t> SEQUENCE_START{14};
inline constexpr Array<uint8_t> FRAME_LIST{44}; // a sequence runs until 0xFF
inline constexpr uint8_t LIST_END = 0xFF;
inline constexpr Array<int32_t> RADIUS{124};
inline constexpr Array<int32_t> HALF_HEIGHT{204};
inline constexpr Array<int32_t> EXTENT3{284};
inline constexpr Array<int32_t> EXTENT4{364};
inline constexpr Array<int32_t> SPEED{444};
inline constexpr Array<int32_t> LIFT{524}; // units of 64
inline constexpr Array<uint8_t> POSE{604};
} // namespace frame_table

// --- guest globals (linear) ---
inline constexpr uint32_t JUMP_UPDATE_FLAG_ADDR = 0x5E3944; // i32
inline constexpr uint32_t MOVING_ANGLE_ADDR = 0x606B20;     // u16

// --- map geometry ---
inline constexpr int32_t STEP_REACH = 0x4800; // floors are found this far above the base
inline constexpr uint32_t LEVEL_TILES = 1024;

// The tile index of a point: (x >> 16) + 32 (y >> 16), arithmetic shifts, 32-bit wrap.
inline uint32_t tile_of(int32_t x, int32_t y)
{
    return uint32_t(x >> 16) + 32u * uint32_t(y >> 16);
}

// The byte of a per-level tile map (top or base surfaces) at (level, tile).
inline uint8_t level_map_byte(const x86::Cpu& cpu, uint32_t map, int32_t level, uint32_t tile)
{
    return guest_load<uint8_t>(cpu, map + uint32_t(level) * LEVEL_TILES + tile);
}

// Calls fn(object) for every non-zero object on the tile_object_map chain that starts at node
// `tile`. A chain has at most one node per u16 value and the head; a walk that goes on longer
// has come round a cycle in corrupt guest data and ends there.
inline constexpr uint32_t CHAIN_NODE_LIMIT = 0x10001;
template <typename Fn> void for_each_chain_object(const x86::Cpu& cpu, uint32_t pool, uint32_t tile, Fn fn)
{
    uint32_t node = tile;
    for (uint32_t visited = 0; visited < CHAIN_NODE_LIMIT; ++visited) {
        const uint16_t object = image1::omap_object(cpu, pool, node);
        if (object != 0)
            fn(uint32_t(object));
        node = image1::omap_next(cpu, pool, node);
        if (node == 0)
            return;
    }
}

} // namespace game::tarn
