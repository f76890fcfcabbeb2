/*
 * Builds a game world directly in guest memory and reads back what the code under test made of it.
 * The constructor must come first: it clears the areas and stores the map pointers and tables that
 * the setters and the tested code rely on. Tests then add walls, objects, a camera and
 * comparators, run the routine, and collect the linked lists and logged calls as vectors. All of
 * the world's state lives in guest memory, so the object itself holds little more than the CPU
 * pointer.
 */
#include "tests/support/synthetic_map.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace qvtest {

namespace im = game::image1;

namespace {

void put_u32(std::vector<uint8_t>& code, uint32_t v)
{
    // Low byte first, as x86 reads its immediates: 0x1232000 is emitted as 00 20 23 01.
    for (int i = 0; i < 4; ++i)
        code.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The logging comparator at `link`: appends (link, EDX, EBX) to the log, then answers by the
// rule word. Clobbers ECX and EAX only.
std::vector<uint8_t> comparator_code(uint32_t link)
{
    std::vector<uint8_t> c;
    c.insert(c.end(), {0x8B, 0x0D}); // mov ecx, [log]
    put_u32(c, MAP_COMPARE_LOG);
    // A log entry is three words, so the count is tripled here and the *4 in the stores below
    // makes it a 12-byte stride. Entry 2 starts at log + 4 + 24.
    c.insert(c.end(), {0x8D, 0x0C, 0x49}); // lea ecx, [ecx + ecx*2]
    c.insert(c.end(), {0xC7, 0x04, 0x8D}); // mov dword [log + 4 + ecx*4], link
    put_u32(c, MAP_COMPARE_LOG + 4);
    put_u32(c, link);
    c.insert(c.end(), {0x89, 0x14, 0x8D}); // mov [log + 8 + ecx*4], edx
    put_u32(c, MAP_COMPARE_LOG + 8);
    c.insert(c.end(), {0x89, 0x1C, 0x8D}); // mov [log + 12 + ecx*4], ebx
    put_u32(c, MAP_COMPARE_LOG + 12);
    // The count rises only after the old value has served as the index for all three stores.
    c.insert(c.end(), {0xFF, 0x05}); // inc dword [log]
    put_u32(c, MAP_COMPARE_LOG);
    c.insert(c.end(), {0x8B, 0x0D}); // mov ecx, [rule]
    put_u32(c, MAP_COMPARE_RULE);
    // The call is already logged when the halt is reached, so a halting comparison still shows up
    // in compare_calls().
    c.insert(c.end(), {0x83, 0xF9, 0x03, 0x75, 0x01, 0xF4}); // cmp ecx, 3; jne +1; hlt
    // Sets the answer to 0 ahead of the tests. It is also needed by the last branch, where setb
    // writes AL alone and the rest of EAX must be zero.
    c.insert(c.end(), {0x31, 0xC0});                         // xor eax, eax
    // The jump distances count the bytes of the following instructions: +6 passes a 3-byte cmp, a
    // 2-byte jne and the 1-byte inc to land on ret. Changing any of those instructions means
    // recomputing them.
    c.insert(c.end(), {0x83, 0xF9, 0x01, 0x74, 0x06});       // cmp ecx, 1; je ret0
    c.insert(c.end(), {0x83, 0xF9, 0x02, 0x75, 0x02});       // cmp ecx, 2; jne less
    c.insert(c.end(), {0x40, 0xC3});                         // inc eax; ret0: ret
    // An unsigned compare of the new object with the listed one: EDX 5 against EBX 9 answers 1,
    // and equal numbers answer 0.
    c.insert(c.end(), {0x39, 0xDA, 0x0F, 0x92, 0xC0, 0xC3}); // less: cmp edx, ebx; setb al; ret
    return c;
}

} // namespace

SyntheticMap::SyntheticMap(x86::Cpu& cpu, uint32_t levels) : cpu_(&cpu), levels_(levels)
{
    // Has to precede the stores below, which write into this area.
    std::memset(cpu.mem.data() + MAP_IMAGE1, 0, 0x200000);
    // This range starts at the walls and reaches past the compare log, so it also clears the
    // surfaces, lights, pools, explored bits, ray angles and the rule word, which then reads as
    // Less.
    std::memset(cpu.mem.data() + MAP_WALLS, 0, 0x40000);
    const game::Image1Ref o = img();
    o.set(im::WALL_MAP, MAP_WALLS);
    o.set(im::TOP_SURFACE_MAP, MAP_TOP_SURFACES);
    o.set(im::BASE_SURFACE_MAP, MAP_BASE_SURFACES);
    o.set(im::LIGHT_MAP, MAP_LIGHTS);
    o.set(im::OBJECT_MAP, MAP_OBJECT_POOL);
    o.set(im::TILE_OBJECT_MAP, MAP_TILE_OBJECT_POOL);
    o.set(im::EXPLORED_MAP, MAP_EXPLORED);
    o.set(im::RAY_ANGLES, MAP_RAY_ANGLES);
    o.set(im::TOP_LEVEL, static_cast<int32_t>(levels - 1));
    const double turn = 2.0 * std::numbers::pi;
    // The sine and cosine tables hold one full turn in 2048 entries of 16.16 fixed point, so sine
    // entry 512 is 65536.
    for (uint32_t i = 0; i < 2048; ++i) {
        const double a = turn * i / 2048.0;
        o.set(im::SIN_TABLE, i, static_cast<int32_t>(std::lround(std::sin(a) * 65536.0)));
        o.set(im::COS_TABLE, i, static_cast<int32_t>(std::lround(std::cos(a) * 65536.0)));
        // Tangents at the middle of each 8-unit step, so that entry 0x7FF - k is the cotangent.
        const double t = turn / 4.0 * (i + 0.5) / 2048.0;
        // The table spans a quarter turn. The half-step offset keeps the last entry off the pole:
        // entry 2047 is about 2607.6 in 16.16, which still fits an int32_t.
        o.set(im::TAN_TABLE, i, static_cast<int32_t>(std::lround(std::tan(t) * 65536.0)));
    }
}

void SyntheticMap::set_wall(uint32_t level, uint32_t t, uint32_t side, uint8_t type)
{
    // Each tile key owns four bytes, one per side, and the side wraps modulo 4, so side 5 writes
    // side 1.
    cpu_->mem[MAP_WALLS + 4 * im::tile_key(level, t) + (side & 3)] = type;
}

void SyntheticMap::set_solid(uint32_t t)
{
    // Fills all four side bytes, so the tile's word reads as -1.
    std::memset(cpu_->mem.data() + MAP_WALLS + 4 * t, 0xFF, 4);
}

void SyntheticMap::set_solid_border()
{
    for (uint32_t i = 0; i < 32; ++i) {
        set_solid(tile(i, 0));
        set_solid(tile(i, 31));
        set_solid(tile(0, i));
        set_solid(tile(31, i));
    }
}

void SyntheticMap::set_base_surface(uint32_t level, uint32_t t, uint8_t type)
{
    cpu_->mem[MAP_BASE_SURFACES + im::tile_key(level, t)] = type;
}

void SyntheticMap::set_top_surface(uint32_t level, uint32_t t, uint8_t type)
{
    cpu_->mem[MAP_TOP_SURFACES + im::tile_key(level, t)] = type;
}

void SyntheticMap::set_type(uint32_t type, uint32_t flags, int16_t shape)
{
    img().set(im::TYPE_FLAGS, type, static_cast<int32_t>(flags));
    img().set(im::TYPE_SHAPE, type, shape);
}

void SyntheticMap::set_object(uint32_t n, uint32_t flags, int32_t x, int32_t y, int32_t z,
                              int32_t radius, int32_t half_height, int32_t height)
{
    const game::Image1Ref o = img();
    o.set(im::OBJECT_FLAGS, n, flags);
    o.set(im::OBJECT_X, n, x);
    o.set(im::OBJECT_Y, n, y);
    o.set(im::OBJECT_Z, n, z);
    o.set(im::OBJECT_RADIUS, n, radius);
    o.set(im::OBJECT_HALF_HEIGHT, n, half_height);
    o.set(im::OBJECT_HEIGHT, n, height);
}

void SyntheticMap::init_object_pool(uint32_t first_free)
{
    std::memset(cpu_->mem.data() + MAP_OBJECT_POOL, 0, 4 * MAP_POOL_NODES);
    // A node is four bytes: the next index in the low half and the object in the high half. Only
    // the link is written here, and the objects stay 0 from the clear above.
    auto set_next = [&](uint32_t node, uint32_t next) {
        game::guest_store<uint16_t>(*cpu_, MAP_OBJECT_POOL + 4 * node, static_cast<uint16_t>(next));
    };
    // Index 0 doubles as the end mark. With first_free 1024 the list runs 0, 1024, 1025 and on to
    // 4095, then back to 0; with 4096 it is empty.
    set_next(0, first_free < MAP_POOL_NODES ? first_free : 0);
    for (uint32_t n = first_free; n < MAP_POOL_NODES; ++n)
        set_next(n, n + 1 < MAP_POOL_NODES ? n + 1 : 0);
}

void SyntheticMap::add_tile_object(uint32_t t, uint16_t object)
{
    const uint32_t pool = MAP_TILE_OBJECT_POOL;
    // A head with neither object nor successor is unused and takes the object itself, so a tile's
    // first object costs no extra node.
    if (node_object(pool, t) == 0 && node_next(pool, t) == 0) {
        game::guest_store<uint16_t>(*cpu_, pool + 4 * t + 2, object);
        return;
    }
    // New nodes from 1024 up, in order of use; node 0's next counts them.
    uint32_t fresh = 1024 + node_next(pool, 0);
    // Done after the fresh index was computed from the old count. Three objects on tile 33 thus
    // occupy nodes 33, 1024 and 1025, if no other tile has taken a node.
    game::guest_store<uint16_t>(*cpu_, pool, static_cast<uint16_t>(node_next(pool, 0) + 1));
    uint32_t last = t;
    // Walks to the tail so that the chain keeps the order of the calls.
    while (node_next(pool, last) != 0)
        last = node_next(pool, last);
    game::guest_store<uint16_t>(*cpu_, pool + 4 * last, static_cast<uint16_t>(fresh));
    game::guest_store<uint16_t>(*cpu_, pool + 4 * fresh, 0);
    game::guest_store<uint16_t>(*cpu_, pool + 4 * fresh + 2, object);
}

uint16_t SyntheticMap::node_next(uint32_t pool, uint32_t node) const
{
    return im::omap_next(*cpu_, pool, node);
}

uint16_t SyntheticMap::node_object(uint32_t pool, uint32_t node) const
{
    return im::omap_object(*cpu_, pool, node);
}

std::vector<uint16_t> SyntheticMap::chain_objects(uint32_t pool, uint32_t t) const
{
    std::vector<uint16_t> out;
    uint32_t node = t;
    // The bound ends the walk even if a faulty routine has linked the chain into a cycle.
    for (uint32_t i = 0; i < MAP_POOL_NODES; ++i) {
        // An object of 0 marks an empty node; it is left out, but its link is still followed.
        if (node_object(pool, node) != 0)
            out.push_back(node_object(pool, node));
        node = node_next(pool, node);
        if (node == 0)
            break;
    }
    return out;
}

void SyntheticMap::reset_view_lists()
{
    const game::Image1Ref o = img();
    // Entries link by index and 0 is a valid index, so -1 marks the end. The two list readers
    // below stop on any negative value.
    for (uint32_t i = 0; i < im::TLIST_BUCKETS; ++i)
        o.set(im::TLIST_BUCKET, i, -1);
    for (uint32_t k = 0; k < im::OLIST_KEYS; ++k)
        o.set(im::OLIST_HEAD, k, -1);
    o.set(im::TLIST_HEAD, -1);
    o.set(im::TLIST_COUNT, 0);
    o.set(im::OLIST_COUNT, 0);
    o.set(im::OBJECT_COUNT, static_cast<int32_t>(im::PERSISTENT_OBJECTS));
    // The span is 15360 bytes starting at TILE_SEEN.
    std::memset(cpu_->mem.data() + o.addr(im::TILE_SEEN, 0), 0, 777900 - 762540);
}

std::vector<int32_t> SyntheticMap::olist_objects(uint32_t key) const
{
    std::vector<int32_t> out;
    int32_t n = img().get(im::OLIST_HEAD, key);
    // Stops after as many steps as there are nodes, so a cyclic list yields a long result instead
    // of a hang.
    for (uint32_t i = 0; n >= 0 && i < im::OLIST_NODES; ++i) {
        out.push_back(img().get(im::OLIST_OBJECT, static_cast<uint32_t>(n)));
        n = img().get(im::OLIST_NEXT, static_cast<uint32_t>(n));
    }
    return out;
}

std::vector<int32_t> SyntheticMap::tlist_tiles() const
{
    std::vector<int32_t> out;
    int32_t n = img().get(im::TLIST_HEAD);
    for (uint32_t i = 0; n >= 0 && i < im::TLIST_ENTRIES; ++i) {
        out.push_back(img().get(im::TLIST_TILE, static_cast<uint32_t>(n)));
        n = img().get(im::TLIST_NEXT, static_cast<uint32_t>(n));
    }
    return out;
}

void SyntheticMap::place_camera(int32_t x, int32_t y, int32_t z, uint16_t angle)
{
    const game::Image1Ref o = img();
    // Unsigned copies let the masks below work on the bit pattern of negative coordinates too.
    const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
    // The low byte is replaced by 0x80, the middle of a 256-unit step. For x = 0x51234 the camera
    // gets 0x51280, the fraction is 0x1280 and the rest is 0xED7F; fraction and rest add up to
    // 0xFFFF.
    o.set(im::CAMERA_X, static_cast<int32_t>((ux & 0xFFFFFF00u) | 0x80));
    o.set(im::CAMERA_ANGLE, angle);
    o.set(im::CAMERA_Y, static_cast<int32_t>((uy & 0xFFFFFF00u) | 0x80));
    o.set(im::TILE_FRAC_X, (ux & 0xFF00) | 0x80);
    o.set(im::TILE_FRAC_Y, (uy & 0xFF00) | 0x80);
    o.set(im::TILE_REST_X, ((ux & 0xFF00) | 0x80) ^ 0xFFFF);
    o.set(im::CAMERA_Z, z);
    o.set(im::TILE_REST_Y, ((uy & 0xFF00) | 0x80) ^ 0xFFFF);
    const int32_t level = z >> 16;
    // The quarter of the level's height the camera is in, 0 to 3. For z = 0x18000 the level is 1
    // and q is 2, giving an up weight of 8 and a down weight of 4; their product is 32 for every
    // q.
    const uint32_t q = (static_cast<uint32_t>(z) >> 14) & 3;
    o.set(im::CURRENT_LEVEL, level);
    // Cut to one byte, so levels 0 to 7 have a bit and level 8 stores 0.
    o.set(im::CURRENT_LEVEL_BIT, static_cast<uint8_t>((1u << (level & 31)) & 0xFF));
    o.set(im::UP_WEIGHT, static_cast<int32_t>(2u << q));
    o.set(im::DOWN_WEIGHT, static_cast<int32_t>(16u >> q));
    o.set(im::CURRENT_KEY_BASE, level << 10);
}

void SyntheticMap::set_ray_angle(uint32_t column, int16_t relative)
{
    // Two bytes per column. Columns must stay below 2046, where the comparator rule word begins.
    game::guest_store<int16_t>(*cpu_, MAP_RAY_ANGLES + 2 * column, relative);
}

void SyntheticMap::install_comparators(ComparatorRule rule)
{
    for (uint32_t link : COMPARATOR_LINKS) {
        // The routines differ only in the link value they log, which tells compare_calls() who
        // called. They read the rule word on each call, so set_comparator_rule can change the
        // answer later without new code.
        const std::vector<uint8_t> code = comparator_code(link);
        std::memcpy(cpu_->mem.data() + x86::LINK_BASE + link, code.data(), code.size());
    }
    set_comparator_rule(rule);
    clear_compare_log();
}

void SyntheticMap::set_comparator_rule(ComparatorRule rule)
{
    game::guest_store<uint32_t>(*cpu_, MAP_COMPARE_RULE, static_cast<uint32_t>(rule));
}

std::vector<CompareCall> SyntheticMap::compare_calls() const
{
    std::vector<CompareCall> out;
    const uint32_t n = game::guest_load<uint32_t>(*cpu_, MAP_COMPARE_LOG);
    // Reads at most 1000 entries, so a damaged count cannot send the loop far through guest
    // memory.
    for (uint32_t i = 0; i < n && i < 1000; ++i) {
        // Must match the layout written by comparator_code: the count word, then 12 bytes per
        // call, so call 1 starts at log + 16.
        const uint32_t e = MAP_COMPARE_LOG + 4 + 12 * i;
        out.push_back({game::guest_load<uint32_t>(*cpu_, e),
                       game::guest_load<uint32_t>(*cpu_, e + 4),
                       game::guest_load<uint32_t>(*cpu_, e + 8)});
    }
    return out;
}

// Resetting the count is enough, since later calls overwrite the old entries from the start.
void SyntheticMap::clear_compare_log() { game::guest_store<uint32_t>(*cpu_, MAP_COMPARE_LOG, 0); }

} // namespace qvtest
