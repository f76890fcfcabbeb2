// Effect objects and props are sorted in the small lists first and then flushed into the OList
// tail first, which keeps their relative order there. Chain walks are bounded by the u16 node
// numbers, so a cyclic chain in guest memory ends.
#include "render/image1_objects.h"

#include "native/guest.h"
#include "render/fixed.h"
#include "render/hook_return.h"
#include "render/image1_lists.h"

namespace game::image1 {

namespace {

// Gathers what stands on the current tile at one level and files it in that tile's OList. Objects
// of the tile object map go straight into the OList, while those of the object map are first
// sorted into the effect or the prop list, then flushed, effects before props. The list key is set
// before the first insert because the OList routines read it from the object. A comparator's stop
// ends the work at once and stays in `out`, and the result tells whether anything was listed by
// then.
constexpr uint32_t CHAIN_WALK_LIMIT = 0x10000;

// The old nodes stay in the arrays. A head of -1 makes the next sorted insert start at node 0, and
// a tail of -1 makes a flush do nothing.
void empty_small_list(Image1Ref o, const SmallList& l)
{
    o.set(l.count, 0);
    o.set(l.head, -1);
    o.set(l.tail, -1);
}

// The objects of a tile's chain in order, empty nodes skipped; false when `visit` stopped.
template <typename Visit> bool walk_chain(x86::Cpu& cpu, uint32_t pool, uint32_t tile, Visit visit)
{
    uint32_t node = tile;
    for (uint32_t i = 0; i < CHAIN_WALK_LIMIT; ++i) {
        const uint16_t obj = omap_object(cpu, pool, node);
        if (obj != 0 && !visit(obj))
            return false;
        // The link is read after the visit, so `visit` must not relink the node it was called for.
        node = omap_next(cpu, pool, node);
        if (node == 0)
            break;
    }
    return true;
}

void add_draw_count(Image1Ref o, uint32_t obj)
{
    o.set(OBJECT_DRAW_COUNT, obj, static_cast<int16_t>(o.get(OBJECT_DRAW_COUNT, obj) + 1));
}

// The lowest step count and the nearest level distance at which a prop listed across levels
// was met.
void update_level_span(Image1Ref o, uint32_t obj, uint32_t level)
{
    const int32_t s = o.get(RAY_STEPS);
    const int32_t current = o.get(CURRENT_LEVEL);
    const int32_t d = fixed::wabs(fixed::wsub(current, static_cast<int32_t>(level)));
    const uint32_t addr = o.addr(OBJECT_LEVEL_SPAN, obj);
    x86::Cpu& cpu = o.cpu();
    // 0 means not met yet. The step count goes in the high byte and the level distance in the low
    // one: steps 3 and distance 1 give 0x0301.
    if (o.get(OBJECT_LEVEL_SPAN, obj) == 0)
        o.set(OBJECT_LEVEL_SPAN, obj,
              static_cast<uint16_t>((static_cast<uint32_t>(s) << 8) + static_cast<uint32_t>(d)));
    if (static_cast<int32_t>(o.get(OBJECT_LEVEL_SPAN, obj) >> 8) > s)
        guest_store<uint8_t>(cpu, addr + 1, static_cast<uint8_t>(s));
    const int32_t low = o.get(OBJECT_LEVEL_SPAN, obj) & 0xFF;
    if (fixed::wabs(fixed::wsub(current, low)) > d)
        guest_store<uint8_t>(cpu, addr, static_cast<uint8_t>(d));
}

} // namespace

bool check_objects(x86::StepResult& out, Machine& m, Image1Ref o, uint32_t level)
{
    out.set_continue();
    x86::Cpu& cpu = o.cpu();
    const int32_t zl = fixed::shl(static_cast<int32_t>(level), 16);
    const int32_t zh = fixed::wadd(zl, 0x10000);
    const uint32_t t = static_cast<uint32_t>(o.get(CURRENT_TILE));

    // One bit per tile, 128 bytes per level, addressed by dword: tile 67 is bit 3 of the dword at
    // offset 8, since 67 >> 3 = 8 and 67 & 31 = 3.
    const uint32_t explored = o.get(EXPLORED_MAP) + level * 128 + ((t >> 3) & ~3u);
    guest_store<uint32_t>(cpu, explored, guest_load<uint32_t>(cpu, explored) | (1u << (t & 31)));
    empty_small_list(o, PROP_LIST);
    empty_small_list(o, FX_LIST);
    o.set(OLIST_KEY, static_cast<int32_t>(level * 1024 + t));
    bool listed = false;

    // Node 0 of the object map heads its free list, so walking from tile 0 would visit free nodes.
    if (t != 0) {
        const bool went_on = walk_chain(cpu, o.get(TILE_OBJECT_MAP), t, [&](uint32_t obj) {
            const int32_t z = o.get(OBJECT_Z, obj);
            // The upper bound is excluded, so an object exactly on a boundary is listed for one
            // level, not for both.
            if (zl <= z && z < zh) {
                o.set(OBJECT_MARK, obj, 0);
                o.set(OBJECT_CATEGORY, obj, 1);
                olist_insert(out, m, o, obj, 0xFFFFFFFFu);
                if (!out.is_continue())
                    return false;
                listed = true;
            }
            return true;
        });
        if (!went_on)
            return listed;

        const bool map_went_on = walk_chain(cpu, o.get(OBJECT_MAP), t, [&](uint32_t obj) {
            const uint32_t flags = o.get(OBJECT_FLAGS, obj);
            const int32_t z = o.get(OBJECT_Z, obj), hh = o.get(OBJECT_HALF_HEIGHT, obj);
            if (flags & FLAG_EFFECT) {
                // Both tests are strict: an effect that just touches a level's boundary is not
                // listed there.
                if (fixed::wadd(z, hh) > zl && fixed::wsub(z, hh) < zh) {
                    add_draw_count(o, obj);
                    o.set(OBJECT_MARK, obj, 0);
                    o.set(OBJECT_CATEGORY, obj, 0);
                    sorted_list_insert(out, m, o, obj, FX_COMPARATOR, FX_LIST);
                    if (!out.is_continue())
                        return false;
                    listed = true;
                }
                return true;
            }
            if ((flags & FLAG_NEAR_ONLY) && o.get(RAY_STEPS) > 2)
                return true;
            const int32_t h = o.get(OBJECT_HEIGHT, obj);
            if (!(h < zh && fixed::wadd(fixed::wadd(z, h), hh) >= zl))
                return true;
            // The mark is cleared when the draw count has not started yet; a prop met again on
            // another tile or level keeps its mark and just counts up.
            if (o.get(OBJECT_DRAW_COUNT, obj) <= 0) {
                o.set(OBJECT_DRAW_COUNT, obj, 0);
                o.set(OBJECT_MARK, obj, 0);
            }
            if (o.get(CAMERA_Z) < h && (flags & FLAG_LEVEL_SPAN))
                update_level_span(o, obj, level);
            add_draw_count(o, obj);
            // Set before the flush, where oprop_list_insert picks its comparator by category.
            o.set(OBJECT_CATEGORY, obj, 2);
            sorted_list_insert(out, m, o, obj, PROP_COMPARATOR, PROP_LIST);
            if (!out.is_continue())
                return false;
            listed = true;
            return true;
        });
        if (!map_went_on)
            return listed;
    }

    // Each effect object goes in front of the one flushed before it, or earlier.
    uint32_t key_object = 0xFFFFFFFFu;
    // Passing the object flushed before as the key stops the search there, so a comparator's
    // answer cannot put this one behind it.
    int32_t n = o.get(FX_LIST.tail);
    for (uint32_t i = 0; n >= 0 && i < SMALL_LIST_NODES; ++i) {
        const uint32_t obj = static_cast<uint32_t>(o.get(FX_LIST.object, static_cast<uint32_t>(n)));
        olist_insert(out, m, o, obj, key_object);
        if (!out.is_continue())
            return listed;
        key_object = obj;
        n = o.get(FX_LIST.prev, static_cast<uint32_t>(n));
    }
    // Props come last, so their backward search compares them with the tile objects and effects
    // already in place.
    n = o.get(PROP_LIST.tail);
    for (uint32_t i = 0; n >= 0 && i < SMALL_LIST_NODES; ++i) {
        oprop_list_insert(out, m, o,
                          static_cast<uint32_t>(o.get(PROP_LIST.object, static_cast<uint32_t>(n))));
        if (!out.is_continue())
            return listed;
        n = o.get(PROP_LIST.prev, static_cast<uint32_t>(n));
    }
    return listed;
}

} // namespace game::image1

namespace game::Image1 {

void CheckObjects(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    const bool listed =
        image1::check_objects(out, m, Image1Ref(cpu, reg_arg(cpu, 0)), reg_arg(cpu, 1));
    image1::return_unless_stopped(out, cpu, listed ? 1u : 0u, 0);
}

} // namespace game::Image1
