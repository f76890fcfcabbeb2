// The game's renderer and world object in guest memory: every field offset named once, as typed
// fields, and `Image1Ref`, the accessor that reads them at this + offset (32-bit wrap, masked to
// guest memory) and writes them through the write barrier with their own width.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "x86/cpu.h"

namespace game {

// --- typed guest memory ---
// The value at a guest linear address, masked to guest memory (the spare bytes absorb spill).
template <typename T> inline T guest_load(const x86::Cpu& cpu, uint32_t linear)
{
    static_assert(std::is_integral_v<T> && sizeof(T) <= 4);
    T v;
    std::memcpy(&v, cpu.mem.data() + (linear & x86::GUEST_ADDR_MASK), sizeof(T));
    return v;
}

// Stores at a guest linear address, the write barrier first, with the value's width.
template <typename T>
inline void guest_store(x86::Cpu& cpu, uint32_t linear, std::type_identity_t<T> v)
{
    static_assert(std::is_integral_v<T> && sizeof(T) <= 4);
    x86::note_write(cpu, linear, sizeof(T));
    std::memcpy(cpu.mem.data() + (linear & x86::GUEST_ADDR_MASK), &v, sizeof(T));
}

// One value at this + offset.
template <typename T> struct Field {
    uint32_t offset;
};

// Element i at this + offset + STRIDE x i (STRIDE defaults to the element's size).
template <typename T, uint32_t STRIDE = sizeof(T)> struct Array {
    uint32_t offset;
};

// The object's address and the guest it lives in; copied freely, valid for one native call.
class Image1Ref {
  public:
    Image1Ref(x86::Cpu& cpu, uint32_t self) : cpu_(&cpu), self_(self) {}

    x86::Cpu& cpu() const { return *cpu_; }
    uint32_t self() const { return self_; }

    template <typename T> uint32_t addr(Field<T> f) const { return self_ + f.offset; }
    template <typename T, uint32_t S> uint32_t addr(Array<T, S> a, uint32_t i) const
    {
        return self_ + a.offset + S * i;
    }

    template <typename T> T get(Field<T> f) const { return guest_load<T>(*cpu_, addr(f)); }
    template <typename T, uint32_t S> T get(Array<T, S> a, uint32_t i) const
    {
        return guest_load<T>(*cpu_, addr(a, i));
    }

    template <typename T> void set(Field<T> f, std::type_identity_t<T> v) const
    {
        guest_store<T>(*cpu_, addr(f), v);
    }
    template <typename T, uint32_t S>
    void set(Array<T, S> a, uint32_t i, std::type_identity_t<T> v) const
    {
        guest_store<T>(*cpu_, addr(a, i), v);
    }

  private:
    x86::Cpu* cpu_;
    uint32_t self_;
};

namespace image1 {

// --- sizes and limits ---
inline constexpr uint32_t RENDER_STATE_OFFSET = 307200;
inline constexpr uint32_t RENDER_STATE_BYTES = 623844; // up to the virtual table pointer
inline constexpr uint32_t PERSISTENT_OBJECTS = 2378;   // the game's own objects
inline constexpr uint32_t OBJECT_LIMIT = 2841;         // highest object count accepted
inline constexpr uint32_t OBJECT_SLOTS = 2842;
inline constexpr uint32_t MAP_SIDE = 32; // tiles a row and a column of a level
inline constexpr uint32_t TILE_COUNT = 1024;
inline constexpr uint32_t OLIST_KEYS = 4096; // levels 0 to 3 of 1024 tiles
inline constexpr uint32_t OLIST_NODES = 2842;
inline constexpr uint32_t TLIST_ENTRIES = 512;
inline constexpr uint32_t TLIST_BUCKETS = 38;
inline constexpr uint32_t SMALL_LIST_NODES = 64;
inline constexpr uint32_t VIEW_COUNT = 2;
inline constexpr uint32_t RAY_ANGLES_PER_VIEW = 640; // i16 each
inline constexpr int32_t RAY_BUDGET = 18;
inline constexpr int32_t MAP_EDGE = 0x1FC000; // largest coordinate a ray crossing takes
inline constexpr uint32_t SHADE_MAP_COUNT = 64;
inline constexpr uint32_t FOG_MAP_COUNT = 17;

// --- state block and frame control ---
inline constexpr Field<int32_t> TARGET_LIST_WANTED{307200};
inline constexpr Field<int32_t> TARGET_LIST_ON{307208};
inline constexpr Field<int32_t> TARGET_COUNT{307212};
inline constexpr Array<uint16_t> TARGET_LIST{307216};
// The five switches in the order they select calls 1, 2, 4, 5, 6.
inline constexpr Field<int32_t> RENDER_CALL_FLAGS[5] = {
    {307512}, {307524}, {307520}, {307528}, {307532}};
inline constexpr Field<int32_t> QUIET_REQUEST{308112};
inline constexpr Field<int32_t> CLOSING_CALLS_OFF{308116};
inline constexpr Field<uint8_t> FRAME_PARITY{308120};

// ViewRecord v (36 bytes) at +307536 + 36 v: index the arrays by v.
inline constexpr uint32_t VIEWS = 307536;
inline constexpr uint32_t VIEW_RECORD_BYTES = 36;
inline constexpr Array<int32_t, 36> VIEWREC_ACTIVE{VIEWS + 0};
inline constexpr Array<uint32_t, 36> VIEWREC_X{VIEWS + 4};
inline constexpr Array<uint32_t, 36> VIEWREC_Y{VIEWS + 8};
inline constexpr Array<int32_t, 36> VIEWREC_FRAMEBUFFER{VIEWS + 12};
inline constexpr Array<int32_t, 36> VIEWREC_WIDTH{VIEWS + 16};
inline constexpr Array<int32_t, 36> VIEWREC_HEIGHT{VIEWS + 20};
inline constexpr Array<uint32_t, 36> VIEWREC_CAMERA_OBJECT{VIEWS + 28};
inline constexpr Array<int32_t, 36> VIEWREC_EYE_OFFSET{VIEWS + 32};

// --- render lists ---
inline constexpr Field<int32_t> OLIST_COUNT{308128};
inline constexpr Array<int32_t> OLIST_HEAD{308132}; // by tile key, -1 empty
inline constexpr Array<int32_t> OLIST_TAIL{324516};
inline constexpr Array<int32_t> OLIST_PREV{340900};
inline constexpr Array<int32_t> OLIST_NEXT{352268};
inline constexpr Array<int32_t> OLIST_OBJECT{363636};
inline constexpr Field<int32_t> OLIST_KEY{375004};

// A SmallObjectList: count, head, tail, then prev, next and object of 64 nodes each.
struct SmallList {
    Field<int32_t> count;
    Field<int32_t> head;
    Field<int32_t> tail;
    Array<int32_t> prev;
    Array<int32_t> next;
    Array<int32_t> object;
};
inline constexpr SmallList small_list_at(uint32_t o)
{
    return {{o}, {o + 4}, {o + 8}, {o + 12}, {o + 268}, {o + 524}};
}
inline constexpr SmallList PROP_LIST = small_list_at(375008);
inline constexpr SmallList FX_LIST = small_list_at(375788);

inline constexpr Field<int32_t> TLIST_COUNT{376568};
inline constexpr Field<int32_t> TLIST_HEAD{376572};
inline constexpr Array<int32_t> TLIST_BUCKET{376576}; // by ray step count 0..37
inline constexpr Array<uint32_t> TLIST_KEY{376728};
inline constexpr Array<int32_t> TLIST_PREV{378776};
inline constexpr Array<int32_t> TLIST_NEXT{380824};
inline constexpr Array<int32_t> TLIST_TILE{382872};

// --- map, types and levels ---
inline constexpr Field<uint32_t> SKY_BITMAP{384920};
inline constexpr Field<int32_t> BACKGROUND_MODE{384928};
inline constexpr Array<int32_t> TYPE_FLAGS{384932}; // per wall or flat type
inline constexpr Array<uint8_t, 4> TYPE_FLAGS_BYTE3{384935};
inline constexpr Array<int16_t> TYPE_SHAPE{386468};
inline constexpr Field<int32_t> TOP_LEVEL{386980};
inline constexpr Field<int32_t> OBJECT_COUNT{386988};

// --- objects, indexed by object number ---
inline constexpr Array<uint32_t> OBJECT_FLAGS{386992};
inline constexpr Array<uint8_t, 4> OBJECT_FLAGS_BYTE1{386993};
inline constexpr Array<uint8_t, 4> OBJECT_FLAGS_BYTE2{386994};
inline constexpr Array<uint8_t, 4> OBJECT_FLAGS_BYTE3{386995};
inline constexpr Array<int32_t> OBJECT_X{398360};
inline constexpr Array<int32_t> OBJECT_Y{409728};
inline constexpr Array<int32_t> OBJECT_Z{421096};
inline constexpr Array<int32_t> OBJECT_RADIUS{432464};
inline constexpr Array<int32_t> OBJECT_HALF_HEIGHT{443832};
inline constexpr Array<int16_t> OBJECT_DRAW_COUNT{483620};
inline constexpr Array<uint16_t> OBJECT_LEVEL_SPAN{489304};
inline constexpr Array<int32_t> OBJECT_HEIGHT{494988};
inline constexpr Array<uint16_t> OBJECT_ANGLE{517724};
inline constexpr Array<uint16_t> OBJECT_SHAPE{531934};
inline constexpr Array<uint8_t> OBJECT_TARGET_CLASS{512040}; // 1: a packed prop can be a target
inline constexpr Array<int8_t> OBJECT_ROTATIONS{537618};
inline constexpr Array<uint8_t> OBJECT_VIEW_MODE{540460};
// Four corners an object: index by corner(n, c).
inline constexpr Array<int32_t> OBJECT_CORNER_X{543304};
inline constexpr Array<int32_t> OBJECT_CORNER_Y{588776};
inline constexpr uint32_t corner(uint32_t object, uint32_t c) { return object * 4 + c; }
inline constexpr Array<uint8_t> OBJECT_MARK{668352};
inline constexpr Array<uint8_t> OBJECT_CATEGORY{671194};

// Flag bits of object_flags.
inline constexpr uint32_t FLAG_LEVEL_SPAN = 0x800;    // prop listed across levels
inline constexpr uint32_t FLAG_BIG_SQUARE = 0x8000;   // object-map square up to 0x7400
inline constexpr uint32_t FLAG_NEAR_ONLY = 0x10000;   // listed only within 2 ray steps
inline constexpr uint32_t FLAG_EFFECT = 0x8000000;    // effect object
inline constexpr uint32_t FLAGS_FLAT = 0x2440000;     // made flat seen from above
inline constexpr uint32_t FLAGS_TOP_FLAT = 0x2800000; // made flat seen from below
inline constexpr uint32_t FLAGS_WALL = 0x4000000;     // made wall
inline constexpr uint8_t TYPE_SEE_THROUGH = 0x40;     // byte 3 of type_flags
inline constexpr uint8_t TYPE_PASS_LEVEL = 0x10;      // byte 3 of type_flags

// --- shapes and lighting ---
inline constexpr Array<int16_t> LIGHT_PARAM{674036};
inline constexpr Array<uint16_t> LIGHT_TYPE{674100};
inline constexpr Field<int32_t> SHADE_PROFILE{674164};
inline constexpr uint32_t SHADE_PROFILE_COUNT = 16;
inline constexpr Array<int32_t> PROFILE_BASE{674172}; // by profile
inline constexpr Array<int32_t> PROFILE_SHIFT{674236};
inline constexpr Array<int32_t> PROFILE_MUL{674300};
inline constexpr Array<uint32_t> SHAPE_DATA{674364};
inline constexpr Array<int32_t> SHAPE_HALF_HEIGHT{680508};
inline constexpr Array<int32_t> SHAPE_HALF_WIDTH{686652};
inline constexpr Array<int32_t> PROP_HALF_WIDTH{692796};
inline constexpr Array<int32_t> PROP_HALF_HEIGHT{698940};
inline constexpr Array<int32_t> PROP_LATERAL_OFFSET{705084};
inline constexpr Array<int32_t> PROP_VERTICAL_OFFSET{711228};
inline constexpr Field<int32_t> LIGHT_INDEX{777904};
inline constexpr Field<int32_t> FOG_ON{777912};
inline constexpr Field<int32_t> SHADE_BASE{777932};
inline constexpr Field<uint8_t> SHADE_SHIFT{777936}; // low byte of a dword the profile sets
inline constexpr Field<int32_t> SHADE_MUL{777940};
inline constexpr Array<uint32_t> SHADE_MAPS{777944};
inline constexpr Array<uint32_t> INVISIBLE_MAPS{778008}; // by shade step 0..47
inline constexpr uint32_t INVISIBLE_MAP_COUNT = 48;
inline constexpr Array<uint32_t> FIXED_MAPS{778192}; // by light type 2..5
inline constexpr Array<uint32_t> AURA_MAPS{778200};  // by aura index
inline constexpr Array<uint32_t> FOG_MAPS{778240};
inline constexpr Field<uint8_t> FOG_COLOUR{778328};
inline constexpr Field<uint8_t> SKY_FILL_COLOUR{778329};
inline constexpr Field<uint32_t> EXPLORED_MAP{778352};

// --- ray tables and trigonometry ---
inline constexpr Field<uint16_t> RAY_ANGLE{717372};
inline constexpr Field<int32_t> HCROSS_X{717376};
inline constexpr Field<int32_t> HCROSS_Y{717380};
inline constexpr Field<int32_t> VCROSS_X{717384};
inline constexpr Field<int32_t> VCROSS_Y{717388};
inline constexpr Field<int32_t> HCROSS_STEP{717392};
inline constexpr Field<int32_t> VCROSS_STEP{717396};
inline constexpr Field<uint32_t> TILE_FRAC_X{717408};
inline constexpr Field<uint32_t> TILE_FRAC_Y{717412};
inline constexpr Field<uint32_t> TILE_REST_X{717416};
inline constexpr Field<uint32_t> TILE_REST_Y{717420};
inline constexpr Field<int32_t> PROP_CLIPPED_COLUMNS{717400}; // scratch of the ray walk
inline constexpr Array<int16_t> VIEW_RAY_ANGLES{717432};      // view v from entry 640 v
inline constexpr Field<uint32_t> RAY_ANGLES{737912};          // guest address of the table in force
inline constexpr Array<int32_t> TAN_TABLE{737916};
inline constexpr Array<int32_t> SIN_TABLE{746108};
inline constexpr Array<int32_t> COS_TABLE{754300};

// --- ray caster and walk ---
inline constexpr Field<int32_t> RAY_SIDE{762492};
inline constexpr Field<int32_t> CURRENT_LEVEL{762496};
inline constexpr Field<int32_t> RAY_STEPS{762500};
inline constexpr Field<int32_t> RAY_INDEX{762504};
inline constexpr Field<int32_t> RAY_COLUMN{762508};
inline constexpr Field<int32_t> UP_WEIGHT{762512};
inline constexpr Field<int32_t> DOWN_WEIGHT{762516};
inline constexpr Field<uint32_t> WANTED_LEVELS{762520};
inline constexpr Field<int32_t> SIGHT_LEVEL{762528};
inline constexpr Field<uint8_t> ABOVE_PENDING{762532};
inline constexpr Field<uint8_t> BELOW_PENDING{762533};
inline constexpr Field<uint8_t> CURRENT_LEVEL_BIT{762535};
inline constexpr Field<uint16_t> SIDE_SHIFT{762536};
// Per-tile marks, index = tile.
inline constexpr Array<uint32_t> TILE_SEEN{762540};
inline constexpr Array<uint8_t> SIDE_STOP{766636};
inline constexpr Array<uint8_t> OBJECTS_DONE{767660};
inline constexpr Array<uint8_t> TILE_ABOVE{768684};
inline constexpr Array<uint8_t> TILE_BELOW{769708};
inline constexpr Array<uint8_t> TLIST_DONE{770732};
inline constexpr Array<uint8_t> TOP_FLAT_DONE{771756};
inline constexpr Array<uint8_t> BASE_FLAT_DONE{772780};
inline constexpr Array<uint32_t> TILE_CLOSED{773804};
inline constexpr Field<uint32_t> BLOCKED_LEVELS{777900};
inline constexpr Field<int32_t> RAY_BUDGET_LEFT{777908}; // ray_budget, from RAY_BUDGET
inline constexpr Field<int32_t> MAIN_VIEW{777916};
inline constexpr Field<int32_t> COUNTDOWN_FRAMES{777924};
inline constexpr Field<int32_t> QUIET_FRAME{777928};

// --- map pointers (guest addresses) ---
inline constexpr Field<uint32_t> WALL_MAP{794740};    // u32 per tile key, byte s = wall on side s
inline constexpr Field<int32_t> CURRENT_TILE{794744}; // y x 32 + x
inline constexpr Field<int32_t> SIGHT_TARGET_TILE{794752};
inline constexpr Field<int32_t> CURRENT_KEY_BASE{794756};
inline constexpr Field<uint32_t> TOP_SURFACE_MAP{798856};  // byte per tile key
inline constexpr Field<uint32_t> BASE_SURFACE_MAP{802956}; // byte per tile key
inline constexpr Field<uint32_t> LIGHT_MAP{831644};
inline constexpr Field<uint32_t> OBJECT_MAP{881216};      // OMapNode pool
inline constexpr Field<uint32_t> TILE_OBJECT_MAP{930788}; // OMapNode pool, read only

// --- camera, projection and view block ---
inline constexpr Field<int32_t> CAMERA_X{930792};
inline constexpr Field<int32_t> CAMERA_Y{930796};
inline constexpr Field<int32_t> CAMERA_Z{930800};
inline constexpr Field<uint16_t> CAMERA_ANGLE{930804};
inline constexpr Field<int32_t> CAMERA_PITCH{930808};
inline constexpr Field<int32_t> HORIZON_ROW{930812};
inline constexpr Array<int32_t> CORNER_X{930816};
inline constexpr Array<int32_t> CORNER_Y{930832};
inline constexpr Array<int32_t> CORNER_VISIBLE{930848};
inline constexpr Array<int32_t> CORNER_MAP_X{930864};
inline constexpr Array<int32_t> CORNER_MAP_Y{930880};
inline constexpr Field<int32_t> FLAT_TOP_X{930896};
inline constexpr Field<int32_t> FLAT_TOP_ROW{930900};

// One edge list of a flat: 3 entries of end column, end row and slope, and the last index.
struct EdgeList {
    Array<int32_t> x;
    Array<int32_t> row;
    Array<int32_t> slope;
    Field<int32_t> last;
};
inline constexpr EdgeList LEFT_EDGE{{930904}, {930916}, {930952}, {930976}};
inline constexpr EdgeList RIGHT_EDGE{{930928}, {930940}, {930964}, {930980}};

inline constexpr Field<int32_t> FRAMEBUFFER{930984};
inline constexpr Field<int32_t> VIEW_HEIGHT{930988};
inline constexpr Field<int32_t> HALF_VIEW_HEIGHT{930992};
inline constexpr Field<int32_t> VIEW_WIDTH{930996};
inline constexpr Field<int32_t> VIEW_PROJECTION{931000};
inline constexpr Field<int32_t> VIEW_COS{931004};
inline constexpr Field<int32_t> VIEW_SIN{931008};
inline constexpr Field<int32_t> CAM_COS{931012};
inline constexpr Field<int32_t> CAM_COS_PLUS{931016};
inline constexpr Field<int32_t> CAM_COS_MINUS{931020};
inline constexpr Field<int32_t> CAM_SIN{931024};
inline constexpr Field<int32_t> CAM_SIN_PLUS{931028};
inline constexpr Field<int32_t> CAM_SIN_MINUS{931032};
inline constexpr Field<int16_t> CAM_INDEX{931036};
inline constexpr Field<int16_t> CAM_INDEX_PLUS{931038};
inline constexpr Field<int16_t> CAM_INDEX_MINUS{931040};
inline constexpr Field<uint32_t> VIRTUAL_TABLE{931044};
inline constexpr Field<int32_t> SCREEN_MODE{1328368};

// --- object-map nodes (OMapNode: u16 next, u16 object; node 0 heads the free list) ---
inline uint32_t omap_node_addr(uint32_t pool, uint32_t node) { return pool + 4 * node; }
inline uint16_t omap_next(const x86::Cpu& cpu, uint32_t pool, uint32_t node)
{
    return guest_load<uint16_t>(cpu, omap_node_addr(pool, node));
}
inline uint16_t omap_object(const x86::Cpu& cpu, uint32_t pool, uint32_t node)
{
    return guest_load<uint16_t>(cpu, omap_node_addr(pool, node) + 2);
}

// --- guest globals of the renderer (linear addresses) ---
inline constexpr uint32_t CURRENT_FONT_ADDR = 0x60732A;       // u8
inline constexpr uint32_t TEXT_X_ADDR = 0x60732B;             // u16
inline constexpr uint32_t TEXT_Y_ADDR = 0x60732D;             // u16
inline constexpr uint32_t FONT_RECORDS_ADDR = 0x60732F;       // 32 bytes a font
inline constexpr uint32_t SCREEN_BASE_ADDR = 0x60746F;        // u32
inline constexpr uint32_t SIGHT_TARGET_LEVEL_ADDR = 0x607038; // i32
inline constexpr uint32_t AIM_X_TABLE_ADDR = 0x493F88;
inline constexpr uint32_t AIM_Y_TABLE_ADDR = 0x494408;
inline constexpr uint32_t AIM_X_BIAS_TABLE_ADDR = 0x494888;
inline constexpr uint32_t GLOW_TABLE_ADDR = 0x492E58;

// A tile key: level x 1024 + tile.
inline constexpr uint32_t tile_key(uint32_t level, uint32_t tile) { return level * 1024 + tile; }

} // namespace image1
} // namespace game
