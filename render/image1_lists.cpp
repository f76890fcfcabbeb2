// Index-linked lists in the object's own arrays. Every walk is bounded by its list's capacity so
// that a cyclic chain in guest memory ends, and an insert at capacity is refused: a host field of
// view wider than the game's could otherwise write past the node arrays.
#include "render/image1_lists.h"

#include "native/guest.h"
#include "render/fixed.h"
#include "render/hook_return.h"

namespace game::image1 {

namespace {

// Keeps objects and tiles in linked lists of node numbers held in guest arrays, and objects in the
// object map's chains. A list insert takes the list's count as the new node's number, links it at
// the head, by key or by a guest comparator's answer, and raises the count last. The wall and flat
// makers claim an object number, fill its fields and hand it to olist_add. The hooks at the end
// fetch register arguments, run one of these routines and set the return. Current tile, level, ray
// fields and OList key come from the object, so they must be set beforehand.
constexpr uint32_t OMAP_WALK_LIMIT = 0x10000; // u16 node numbers

// One doubly linked list: where its head and tail live (a tail of 0 = no tail field) and its
// link arrays.
struct Links {
    Image1Ref o;
    uint32_t head;
    uint32_t tail;
    Array<int32_t> prev;
    Array<int32_t> next;

    int32_t get_prev(int32_t n) const { return o.get(prev, static_cast<uint32_t>(n)); }
    int32_t get_next(int32_t n) const { return o.get(next, static_cast<uint32_t>(n)); }
    void set_prev(int32_t n, int32_t v) const { o.set(prev, static_cast<uint32_t>(n), v); }
    void set_next(int32_t n, int32_t v) const { o.set(next, static_cast<uint32_t>(n), v); }
    void set_head(int32_t v) const { guest_store<int32_t>(o.cpu(), head, v); }
    void set_tail(int32_t v) const { guest_store<int32_t>(o.cpu(), tail, v); }

    // Stores the tail without testing for a missing field, so the list must have one.
    // tlist_insert, which passes tail 0, writes its first node by itself.
    void make_single(int32_t n) const
    {
        set_head(n);
        set_tail(n);
        set_prev(n, -1);
        set_next(n, -1);
    }
    // The tail needs no update because m still follows n. With a list 4, 7, putting 9 before 7
    // reads p = 4, then sets next[4] = 9, prev[9] = 4, next[9] = 7 and prev[7] = 9.
    void link_before(int32_t n, int32_t m) const
    {
        const int32_t p = get_prev(m);
        if (p == -1)
            set_head(n);
        else
            set_next(p, n);
        set_prev(n, p);
        set_next(n, m);
        set_prev(m, n);
    }
    void append(int32_t n, int32_t last) const
    {
        if (tail != 0)
            set_tail(n);
        set_prev(n, last);
        set_next(n, -1);
        set_next(last, n);
    }
};

// The key picks a head and tail, but the lists of all keys share the link arrays and the one
// olist_count, so a new node's number is new to all of them.
Links olist_links(Image1Ref o, uint32_t key)
{
    return {o, o.addr(OLIST_HEAD, key), o.addr(OLIST_TAIL, key), OLIST_PREV, OLIST_NEXT};
}

bool below(int32_t n, uint32_t capacity) { return n >= 0 && static_cast<uint32_t>(n) < capacity; }

// The comparator at `link` on (this, object, listed): continue with its EAX in `answer`, or the
// stop that ended it.
void compare(x86::StepResult& out, Machine& m, Image1Ref o, uint32_t link, uint32_t object,
             uint32_t listed, bool& answer)
{
    call_guest(out, m, o.cpu(), x86::LINK_BASE + link, {o.self(), object, listed});
    // A stop gives false as well, which reads like an ordinary answer, so callers must test `out`
    // before they act on it.
    answer = out.is_continue() && out.value != 0;
}

uint32_t comparator_index(Image1Ref o, uint32_t object, uint32_t listed)
{
    // Categories 0 to 2 fill the nine entries of a comparator table: a new 2 against a listed 1
    // gives 3 x 2 + 1 = 7.
    return 3u * o.get(OBJECT_CATEGORY, object) + o.get(OBJECT_CATEGORY, listed);
}

// Walks from `head` to the first node that `goes_before` (which may call a comparator) puts the
// new node in front of, and links n there, or after the last node. Writes nothing and returns
// false when `goes_before` stopped or the walk passes `capacity` nodes (a cycle).
template <typename GoesBefore>
bool insert_forward(x86::StepResult& out, const Links& l, int32_t head, int32_t n,
                    uint32_t capacity, GoesBefore goes_before)
{
    // `last` trails one node behind `at`, so that append has the final node once the walk runs off
    // the end.
    int32_t at = head, last = head;
    uint32_t steps = 0;
    for (; at >= 0; at = l.get_next(at)) {
        // A chain without a cycle has at most `capacity` nodes, so one step more proves a repeat.
        // `out` still says continue in this case.
        if (++steps > capacity)
            return false;
        const bool before = goes_before(at);
        if (!out.is_continue())
            return false;
        if (before)
            break;
        last = at;
    }
    if (at >= 0)
        l.link_before(n, at);
    else
        l.append(n, last);
    return true;
}

} // namespace

void olist_add(Image1Ref o, uint32_t object, uint32_t level)
{
    // A level has 32 x 32 = 1024 tiles; tile 67 on level 2 gives key 2 x 1024 + 67 = 2115.
    const uint32_t key = level * 1024 + static_cast<uint32_t>(o.get(CURRENT_TILE));
    const int32_t n = o.get(OLIST_COUNT);
    if (!below(n, OLIST_NODES))
        return;
    const Links l = olist_links(o, key);
    const int32_t h = o.get(OLIST_HEAD, key);
    if (h < 0) {
        l.make_single(n);
    } else {
        l.set_head(n);
        l.set_prev(n, -1);
        l.set_next(n, h);
        l.set_prev(h, n);
    }
    o.set(OLIST_OBJECT, static_cast<uint32_t>(n), static_cast<int32_t>(object));
    o.set(OLIST_COUNT, n + 1);
}

namespace {

// An insert into the OList of olist_key: node olist_count, placed by `place` (links, head, n)
// unless the list is empty; nothing is written when `place` fails.
template <typename Place>
void olist_keyed_insert(x86::StepResult& out, Image1Ref o, uint32_t object, Place place)
{
    out.set_continue();
    const uint32_t key = static_cast<uint32_t>(o.get(OLIST_KEY));
    const int32_t n = o.get(OLIST_COUNT);
    if (!below(n, OLIST_NODES))
        return;
    const Links l = olist_links(o, key);
    const int32_t head = o.get(OLIST_HEAD, key);
    // `place` runs only on a non-empty list; both the forward and the backward walk rely on `head`
    // being a real node.
    if (head < 0)
        l.make_single(n);
    else if (!place(l, key, head, n))
        return;
    o.set(OLIST_OBJECT, static_cast<uint32_t>(n), static_cast<int32_t>(object));
    o.set(OLIST_COUNT, n + 1);
    out.set_continue();
}

uint32_t olist_object(Image1Ref o, int32_t node)
{
    return static_cast<uint32_t>(o.get(OLIST_OBJECT, static_cast<uint32_t>(node)));
}

} // namespace

// Walks from the head and puts the object in front of the first node that is `key_object` or whose
// comparator answers non-zero, or at the end if there is none. With a list A, K, B and key K, it
// goes before A or between A and K, whatever the comparator would say about K.
void olist_insert(x86::StepResult& out, Machine& m, Image1Ref o, uint32_t object,
                  uint32_t key_object)
{
    olist_keyed_insert(out, o, object, [&](const Links& l, uint32_t, int32_t head, int32_t n) {
        return insert_forward(out, l, head, n, OLIST_NODES, [&](int32_t at) {
            const uint32_t listed = olist_object(o, at);
            if (listed == key_object)
                return true;
            const uint32_t i = comparator_index(o, object, listed);
            bool first = false;
            if (i <= 8)
                compare(out, m, o, OLIST_COMPARATORS[i], object, listed, first);
            return first;
        });
    });
}

// Searches from the tail towards the head, the opposite of olist_insert. A non-zero answer means
// the object belongs before the listed one and the walk goes on; the first zero answer places it
// right behind that node.
void oprop_list_insert(x86::StepResult& out, Machine& m, Image1Ref o, uint32_t object)
{
    olist_keyed_insert(out, o, object, [&](const Links& l, uint32_t key, int32_t head, int32_t n) {
        int32_t at = o.get(OLIST_TAIL, key);
        uint32_t steps = 0;
        for (; at >= 0; at = l.get_prev(at)) {
            if (++steps > OLIST_NODES)
                return false;
            const uint32_t listed = olist_object(o, at);
            const uint32_t i = comparator_index(o, object, listed);
            // Two props, and categories beyond the table, move on without a call.
            bool first = true;
            // Entry 8 of the table is 0, no link to call, hence a limit of 8 here against 9
            // entries in olist_insert.
            if (i < 8) {
                compare(out, m, o, OPROP_COMPARATORS[i], object, listed, first);
                if (!out.is_continue())
                    return false;
            }
            if (!first)
                break;
        }
        if (at >= 0) {
            // After `at`.
            const int32_t after = l.get_next(at);
            l.set_next(n, after);
            l.set_prev(n, at);
            // If `at` was the last node, the new one becomes the tail; otherwise the follower's
            // back link must name it, or a later backward walk would skip it.
            if (after == -1)
                l.set_tail(n);
            else
                l.set_prev(after, n);
            l.set_next(at, n);
        } else {
            l.set_head(n);
            l.set_next(n, head);
            l.set_prev(n, -1);
            l.set_prev(head, n);
        }
        return true;
    });
}

// The object goes before the first listed one for which the comparator answers non-zero, otherwise
// to the end. Objects for which it answers 0 both ways therefore stay in the order they came.
void sorted_list_insert(x86::StepResult& out, Machine& m, Image1Ref o, uint32_t object,
                        uint32_t comparator_link, const SmallList& list)
{
    out.set_continue();
    const Links l{o, o.addr(list.head), o.addr(list.tail), list.prev, list.next};
    const int32_t head = o.get(list.head);
    // The head decides emptiness, not the count, and no comparator runs for the first object.
    if (head < 0) {
        // An empty list restarts the numbering at node 0.
        o.set(list.count, 0);
        o.set(list.head, 0);
        o.set(list.tail, 0);
        l.set_prev(0, -1);
        l.set_next(0, -1);
        o.set(list.object, 0, static_cast<int32_t>(object));
        o.set(list.count, 1);
        return;
    }
    const int32_t n = o.get(list.count);
    if (!below(n, SMALL_LIST_NODES))
        return;
    const bool placed = insert_forward(out, l, head, n, SMALL_LIST_NODES, [&](int32_t at) {
        bool first = false;
        compare(out, m, o, comparator_link, object,
                static_cast<uint32_t>(o.get(list.object, static_cast<uint32_t>(at))), first);
        return first;
    });
    if (!placed)
        return;
    o.set(list.object, static_cast<uint32_t>(n), static_cast<int32_t>(object));
    o.set(list.count, n + 1);
    out.set_continue();
}

// Keeps the tiles in falling key order: high step counts first, and within one step count the
// greater level distance first. TLIST_BUCKET holds the first node of a step count, so the walk can
// start there instead of at the head.
void tlist_insert(Image1Ref o, uint32_t tile_key, uint32_t level)
{
    const int32_t steps = o.get(RAY_STEPS);
    const uint32_t distance = static_cast<uint32_t>(
        fixed::wabs(fixed::wsub(o.get(CURRENT_LEVEL), static_cast<int32_t>(level))));
    // Steps 3, level distance 1 and ray index 5 make 0x03010005. The parts are added without
    // masks, so a distance above 0xFF or a ray index above 0xFFFF would carry into the part above.
    const uint32_t key = (static_cast<uint32_t>(steps) << 24) + (distance << 16) +
                         static_cast<uint32_t>(o.get(RAY_INDEX));
    const int32_t n = o.get(TLIST_COUNT);
    if (!below(n, TLIST_ENTRIES))
        return;
    const uint32_t s = static_cast<uint32_t>(steps);
    const Links l{o, o.addr(TLIST_HEAD), 0, TLIST_PREV, TLIST_NEXT};
    const int32_t head = o.get(TLIST_HEAD);
    if (head < 0) {
        l.set_head(n);
        o.set(TLIST_BUCKET, s, n);
        l.set_prev(n, -1);
        l.set_next(n, -1);
    } else {
        int32_t at = o.get(TLIST_BUCKET, s);
        // With no tile of this step count yet, the new node becomes its bucket and the walk looks
        // from the head for a place among the other step counts.
        if (at < 0) {
            o.set(TLIST_BUCKET, s, n);
            at = head;
        }
        int32_t last = at;
        uint32_t walked = 0;
        for (; at >= 0; at = l.get_next(at)) {
            if (++walked > TLIST_ENTRIES)
                return;
            // Strictly less, so a tile with an equal key goes behind those already listed.
            if (o.get(TLIST_KEY, static_cast<uint32_t>(at)) < key)
                break;
            last = at;
        }
        if (at >= 0) {
            l.link_before(n, at);
            // When the displaced node was the first of its step count, the new one now precedes it
            // and must take over the bucket, or later walks would start past it.
            if (o.get(TLIST_BUCKET, s) == at)
                o.set(TLIST_BUCKET, s, n);
        } else {
            l.append(n, last);
        }
    }
    o.set(TLIST_KEY, static_cast<uint32_t>(n), key);
    o.set(TLIST_TILE, static_cast<uint32_t>(n), static_cast<int32_t>(tile_key));
    o.set(TLIST_COUNT, n + 1);
}

namespace {

// The count rule of both object makers: the count grows before the test.
bool next_object(Image1Ref o, uint32_t& n)
{
    const int32_t count = o.get(OBJECT_COUNT);
    // The old count is the new object's number. With a limit of 10, a count of 9 gives object 9,
    // while a count of 10 grows to 11 and is refused; `n` is set even then, so callers test the
    // result first.
    const int32_t grown = fixed::wadd(count, 1);
    o.set(OBJECT_COUNT, grown);
    n = static_cast<uint32_t>(count);
    return grown <= static_cast<int32_t>(OBJECT_LIMIT);
}

} // namespace

bool create_flat(Image1Ref o, uint32_t type, uint32_t level, bool top)
{
    uint32_t n;
    if (!next_object(o, n))
        return false;
    const uint32_t t = static_cast<uint32_t>(o.get(CURRENT_TILE));
    o.set(OBJECT_FLAGS, n,
          (top ? FLAGS_TOP_FLAT : FLAGS_FLAT) | static_cast<uint32_t>(o.get(TYPE_FLAGS, type)));
    // The low 5 bits of the tile are its column and the rest its row; 0x8000 is half a tile in
    // 16.16. Tile 67 is column 3, row 2, so x = 0x38000 and y = 0x28000.
    o.set(OBJECT_X, n, static_cast<int32_t>(((t & 31) << 16) | 0x8000));
    o.set(OBJECT_Y, n, static_cast<int32_t>(((t >> 5) << 16) | 0x8000));
    o.set(OBJECT_ANGLE, n, 0);
    o.set(OBJECT_RADIUS, n, 0x8000);
    o.set(OBJECT_HALF_HEIGHT, n, 0x8000);
    // A top flat sits one step below the next level, so its height still belongs to this one: on
    // level 2 it is 0x2FFFF, against 0x20000 for a plain flat.
    o.set(OBJECT_Z, n, static_cast<int32_t>((level << 16) | (top ? 0xFFFFu : 0u)));
    o.set(OBJECT_SHAPE, n, static_cast<uint16_t>(o.get(TYPE_SHAPE, type)));
    olist_add(o, n, level);
    return true;
}

bool create_wall(Image1Ref o, uint32_t type, uint32_t level)
{
    uint32_t n;
    if (!next_object(o, n))
        return false;
    o.set(OBJECT_FLAGS, n, static_cast<uint32_t>(o.get(TYPE_FLAGS, type)) | FLAGS_WALL);
    const uint32_t t = static_cast<uint32_t>(o.get(CURRENT_TILE));
    const int32_t tx = static_cast<int32_t>((t & 31) << 16),
                  ty = static_cast<int32_t>((t >> 5) << 16);
    struct Placement {
        int32_t x, y;
        uint16_t angle;
        int32_t dx, dy; // corner 0 = (x + dx, y + dy), corner 1 = (x - dx, y - dy)
    };
    const uint32_t side = static_cast<uint32_t>(o.get(RAY_SIDE));
    if (side < 4) {
        // Sides 0 and 1 lie on the high x and high y edges, 2 and 3 on the low ones. A high edge
        // ends in 0xFFFF so that the centre stays in its own tile: side 0 of tile 67 has x =
        // 0x3FFFF, y = 0x28000, with ends at y 0x30000 and 0x20000.
        const Placement placements[4] = {
            {tx | 0xFFFF, ty | 0x8000, 0x0000, 0,       0x8000 },
            {tx | 0x8000, ty | 0xFFFF, 0x4000, -0x8000, 0      },
            {tx,          ty | 0x8000, 0x8000, 0,       -0x8000},
            {tx | 0x8000, ty,          0xC000, 0x8000,  0      },
        };
        const Placement& p = placements[side];
        o.set(OBJECT_X, n, p.x);
        o.set(OBJECT_Y, n, p.y);
        o.set(OBJECT_ANGLE, n, p.angle);
        const int32_t cx[4] = {p.x + p.dx, p.x - p.dx, p.x - p.dx, p.x + p.dx};
        const int32_t cy[4] = {p.y + p.dy, p.y - p.dy, p.y - p.dy, p.y + p.dy};
        for (uint32_t c = 0; c < 4; ++c) {
            o.set(OBJECT_CORNER_X, corner(n, c), cx[c]);
            o.set(OBJECT_CORNER_Y, corner(n, c), cy[c]);
        }
    }
    o.set(OBJECT_RADIUS, n, 0x8000);
    o.set(OBJECT_HALF_HEIGHT, n, 0x8000);
    o.set(OBJECT_Z, n, static_cast<int32_t>((level << 16) | 0x8000));
    o.set(OBJECT_SHAPE, n, static_cast<uint16_t>(o.get(TYPE_SHAPE, type)));
    olist_add(o, n, level);
    return true;
}

namespace {

// The four cells of an object's square on the object map, in the game's order.
void omap_cells(Image1Ref o, uint32_t object, uint32_t (&cells)[4])
{
    // The cap keeps the square narrower than a tile (2 x 0x7400 = 0xE800, below 0x10000), so its
    // four corners reach all the tiles it covers.
    const int32_t limit = (o.get(OBJECT_FLAGS, object) & FLAG_BIG_SQUARE) ? 0x7400 : 0x3800;
    const int32_t r = std::min(o.get(OBJECT_RADIUS, object), limit);
    const int32_t x = o.get(OBJECT_X, object), y = o.get(OBJECT_Y, object);
    const int32_t xs[4] = {fixed::wadd(x, r), fixed::wsub(x, r), fixed::wsub(x, r),
                           fixed::wadd(x, r)};
    const int32_t ys[4] = {fixed::wadd(y, r), fixed::wadd(y, r), fixed::wsub(y, r),
                           fixed::wsub(y, r)};
    // Shifting y by 11 leaves the row already multiplied by 32. For x = 0x38000, y = 0x28000 and r
    // = 0x3800 all four corners give 2 x 32 + 3 = 67, so callers must expect repeated cells.
    for (int i = 0; i < 4; ++i)
        cells[i] = ((static_cast<uint32_t>(xs[i]) >> 16) & 31) |
                   ((static_cast<uint32_t>(ys[i]) >> 11) & 0x1FFFE0);
}

} // namespace

// A node is a dword with the next node's number in the low half and an object number in the high
// half, 0 meaning none. Node c is the built-in first node of cell c, and node 0 starts the free
// list. Searching the chain first keeps repeated cells from adding the object twice.
void omap_insert(Image1Ref o, uint32_t object)
{
    x86::Cpu& cpu = o.cpu();
    const uint32_t pool = o.get(OBJECT_MAP);
    const uint16_t obj = static_cast<uint16_t>(object);
    uint32_t cells[4];
    omap_cells(o, object, cells);
    for (uint32_t c : cells) {
        const uint32_t head = omap_node_addr(pool, c);
        if (guest_load<uint32_t>(cpu, head) == 0) {
            guest_store<uint16_t>(cpu, head + 2, obj);
            continue;
        }
        bool present = false;
        uint32_t node = c;
        for (uint32_t i = 0; i < OMAP_WALK_LIMIT && !present; ++i) {
            present = omap_object(cpu, pool, node) == obj;
            node = omap_next(cpu, pool, node);
            if (node == 0)
                break;
        }
        if (present)
            continue;
        // A first node emptied by omap_delete keeps its link to the rest of the chain, so it can
        // take the object without a free node.
        if (omap_object(cpu, pool, c) == 0) {
            guest_store<uint16_t>(cpu, head + 2, obj);
            continue;
        }
        const uint16_t f = omap_next(cpu, pool, 0);
        if (f == 0)
            continue; // no free node: the object is missing from this cell
        const uint32_t free_node = omap_node_addr(pool, f);
        // The free list must move on before free_node's link is overwritten. With free nodes 900
        // and 901 and nothing chained behind cell 67, node 0 ends up linking to 901, 900 to 0 and
        // 67 to 900.
        guest_store<uint32_t>(cpu, pool, omap_next(cpu, pool, f));
        guest_store<uint16_t>(cpu, free_node + 2, obj);
        guest_store<uint16_t>(cpu, free_node, omap_next(cpu, pool, c));
        guest_store<uint16_t>(cpu, head, f);
    }
}

// Works out the cells from the object's present position, radius and flags, so it must run before
// these change, or the old cells keep their entries.
void omap_delete(Image1Ref o, uint32_t object)
{
    x86::Cpu& cpu = o.cpu();
    const uint32_t pool = o.get(OBJECT_MAP);
    const uint16_t obj = static_cast<uint16_t>(object);
    uint32_t cells[4];
    omap_cells(o, object, cells);
    for (uint32_t c : cells) {
        if (guest_load<uint32_t>(cpu, omap_node_addr(pool, c)) == 0)
            continue;
        uint32_t prev = c, node = c;
        for (uint32_t i = 0; i < OMAP_WALK_LIMIT; ++i) {
            if (omap_object(cpu, pool, node) == obj) {
                if (node == c) {
                    // The first node belongs to the cell and cannot join the free list; clearing
                    // just its object keeps the rest of the chain reachable.
                    guest_store<uint16_t>(cpu, omap_node_addr(pool, c) + 2, 0);
                } else {
                    guest_store<uint16_t>(cpu, omap_node_addr(pool, prev),
                                          omap_next(cpu, pool, node));
                    // Runs after the bypass above, which still needs the node's old link. It also
                    // clears the object half, as the stores to node 0 here and in omap_insert
                    // leave its upper half 0.
                    guest_store<uint32_t>(cpu, omap_node_addr(pool, node),
                                          guest_load<uint32_t>(cpu, pool));
                    guest_store<uint32_t>(cpu, pool, node & 0xFFFF);
                }
                break;
            }
            prev = node;
            node = omap_next(cpu, pool, node);
            if (node == 0)
                break;
        }
    }
}

} // namespace game::image1

namespace game::Image1 {

namespace {

// A list hook's return: EAX is `this` again (a comparator's call left its answer there).
void list_return(x86::StepResult& out, x86::Cpu& cpu, uint32_t self)
{
    image1::return_unless_stopped(out, cpu, self, 0);
}

} // namespace

void OListAdd(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    image1::olist_add(Image1Ref(cpu, reg_arg(cpu, 0)), reg_arg(cpu, 1), reg_arg(cpu, 2));
    emulated_return(out, cpu, 0);
}

void OListInsert(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    // Read before the insert, since comparators run guest code on the same cpu and may change the
    // registers.
    const uint32_t self = reg_arg(cpu, 0);
    image1::olist_insert(out, m, Image1Ref(cpu, self), reg_arg(cpu, 1), reg_arg(cpu, 2));
    list_return(out, cpu, self);
}

void OPROPListInsert(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    const uint32_t self = reg_arg(cpu, 0);
    image1::oprop_list_insert(out, m, Image1Ref(cpu, self), reg_arg(cpu, 1));
    list_return(out, cpu, self);
}

void PROPListInsert(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    const uint32_t self = reg_arg(cpu, 0);
    image1::sorted_list_insert(out, m, Image1Ref(cpu, self), reg_arg(cpu, 1),
                               image1::PROP_COMPARATOR, image1::PROP_LIST);
    list_return(out, cpu, self);
}

void FXOListInsert(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    const uint32_t self = reg_arg(cpu, 0);
    image1::sorted_list_insert(out, m, Image1Ref(cpu, self), reg_arg(cpu, 1), image1::FX_COMPARATOR,
                               image1::FX_LIST);
    list_return(out, cpu, self);
}

void TListInsert(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    image1::tlist_insert(Image1Ref(cpu, reg_arg(cpu, 0)), reg_arg(cpu, 1), reg_arg(cpu, 2));
    emulated_return(out, cpu, 0);
}

void CreateWall(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const bool made =
        image1::create_wall(Image1Ref(cpu, reg_arg(cpu, 0)), reg_arg(cpu, 1), reg_arg(cpu, 2));
    // EAX is 1 for a made object and 0 when the object table is full, as in the two flat hooks.
    return_eax(out, cpu, made ? 1u : 0u, 0);
}

void CreateFlat(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const bool made = image1::create_flat(Image1Ref(cpu, reg_arg(cpu, 0)), reg_arg(cpu, 1),
                                          reg_arg(cpu, 2), false);
    return_eax(out, cpu, made ? 1u : 0u, 0);
}

void CreateTopFlat(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const bool made = image1::create_flat(Image1Ref(cpu, reg_arg(cpu, 0)), reg_arg(cpu, 1),
                                          reg_arg(cpu, 2), true);
    return_eax(out, cpu, made ? 1u : 0u, 0);
}

void OMapDelete(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    image1::omap_delete(Image1Ref(cpu, reg_arg(cpu, 0)), reg_arg(cpu, 1));
    emulated_return(out, cpu, 0);
}

void OMapInsert(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    image1::omap_insert(Image1Ref(cpu, reg_arg(cpu, 0)), reg_arg(cpu, 1));
    emulated_return(out, cpu, 0);
}

} // namespace game::Image1
