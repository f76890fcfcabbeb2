// A small synthetic world for the renderer and game-logic natives: an Image1 object at a fixed
// guest address with its trigonometric tables, map pointers to wall, surface and light maps of a
// few levels, the two object-map node pools, the explored bits, and the game's list comparators
// as small guest routines that log their calls; plus the list reset of a view. Everything is laid
// out as the game lays it, written straight into guest memory (no write barrier needed in tests).
#pragma once

#include <cstdint>
#include <vector>

#include "render/image1_layout.h"
#include "x86/cpu.h"

namespace qvtest {

inline constexpr uint32_t MAP_IMAGE1 = 0x1000000; // `this`
inline constexpr uint32_t MAP_LEVELS = 8;         // the maps have room for keys of 8 levels
inline constexpr uint32_t MAP_WALLS = 0x1200000;  // u32 per tile key
inline constexpr uint32_t MAP_TOP_SURFACES = 0x1210000;
inline constexpr uint32_t MAP_BASE_SURFACES = 0x1212000;
inline constexpr uint32_t MAP_LIGHTS = 0x1214000;
inline constexpr uint32_t MAP_OBJECT_POOL = 0x1220000;      // object_map nodes
inline constexpr uint32_t MAP_TILE_OBJECT_POOL = 0x1228000; // tile_object_map nodes
inline constexpr uint32_t MAP_POOL_NODES = 4096;
inline constexpr uint32_t MAP_EXPLORED = 0x1230000;     // 128 bytes a level
inline constexpr uint32_t MAP_RAY_ANGLES = 0x1231000;   // i16 per column
inline constexpr uint32_t MAP_COMPARE_LOG = 0x1232000;  // u32 count, then (new, listed) pairs
inline constexpr uint32_t MAP_COMPARE_RULE = 0x1231FFC; // u32, see ComparatorRule

// What the logging comparators answer (EAX non-zero: the new object goes first).
enum class ComparatorRule : uint32_t {
    Less = 0,   // new object number below the listed one
    Never = 1,  // 0
    Always = 2, // 1
    Halt = 3,   // the guest halts: the insert must pass the stop out
};

// The comparator links of the game's list inserts.
inline constexpr uint32_t COMPARATOR_LINKS[5] = {0x59934, 0x5A2F8, 0x59D28, 0x5A1D0, 0x5A7F0};

struct CompareCall {
    uint32_t link; // which comparator
    uint32_t new_object;
    uint32_t listed_object;
};

class SyntheticMap {
  public:
    // Clears the object and the map areas, sets the map pointers, fills the trigonometric
    // tables (sine and cosine at every 32 units, tangents at the middle of every 8 units),
    // `top_level` = levels - 1, and every tile open (no walls, no surfaces).
    explicit SyntheticMap(x86::Cpu& cpu, uint32_t levels = 4);

    game::Image1Ref img() const { return {*cpu_, MAP_IMAGE1}; }
    uint32_t self() const { return MAP_IMAGE1; }

    // --- the maps ---
    static uint32_t tile(uint32_t tx, uint32_t ty) { return ty * 32 + tx; }
    void set_wall(uint32_t level, uint32_t tile, uint32_t side, uint8_t type);
    void set_solid(uint32_t tile); // level-0 entry -1
    // The border of level 0 solid, as a game map has it.
    void set_solid_border();
    void set_base_surface(uint32_t level, uint32_t tile, uint8_t type);
    void set_top_surface(uint32_t level, uint32_t tile, uint8_t type);
    // type_flags and type_shape of a wall or surface type.
    void set_type(uint32_t type, uint32_t flags, int16_t shape);

    // --- objects ---
    void set_object(uint32_t n, uint32_t flags, int32_t x, int32_t y, int32_t z, int32_t radius,
                    int32_t half_height, int32_t height = 0);
    // Node 0 heads a free list of nodes first_free .. MAP_POOL_NODES - 1, every head empty.
    void init_object_pool(uint32_t first_free = 1024);
    // Appends `object` to the tile chain of tile_object_map (the head first, then new nodes).
    void add_tile_object(uint32_t tile, uint16_t object);
    uint16_t node_next(uint32_t pool, uint32_t node) const;
    uint16_t node_object(uint32_t pool, uint32_t node) const;
    // The objects of a tile's chain in order, empty heads skipped.
    std::vector<uint16_t> chain_objects(uint32_t pool, uint32_t tile) const;

    // --- render lists ---
    // The reset of a view: heads and buckets -1, counts 0, object_count 2378, the marks 0.
    void reset_view_lists();
    // The objects of one OList key from head to tail, following next (bounded).
    std::vector<int32_t> olist_objects(uint32_t key) const;
    // The tile keys of the TList from its head (bounded).
    std::vector<int32_t> tlist_tiles() const;

    // --- the camera and rays ---
    // CameraInit's stores and the per-view fields of the ray caster for a camera at (x, y, z).
    void place_camera(int32_t x, int32_t y, int32_t z, uint16_t angle);
    // ray_angles points at MAP_RAY_ANGLES with every column's relative angle 0.
    void set_ray_angle(uint32_t column, int16_t relative);

    // --- comparators ---
    // Logging comparators at every comparator link, answering by `rule`.
    void install_comparators(ComparatorRule rule);
    void set_comparator_rule(ComparatorRule rule);
    std::vector<CompareCall> compare_calls() const;
    void clear_compare_log();

  private:
    x86::Cpu* cpu_;
    uint32_t levels_;
};

} // namespace qvtest
