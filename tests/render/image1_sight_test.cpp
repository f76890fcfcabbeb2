// qv-label: render
// Line of sight through the RaySight and TileSight traps on the synthetic map: random pairs of
// objects on random maps against a reference walk written out quadrant by quadrant from the
// crossing table (plain integers, no guest memory written), then the tile rules by hand.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "render/image1_layout.h"
#include "render/image1_sight.h"
#include "tests/support/guest_bench.h"
#include "tests/support/hook_call.h"
#include "tests/support/synthetic_map.h"

namespace {

namespace im = game::image1;
using qvtest::call_hook;
using qvtest::MAP_IMAGE1;
using qvtest::SyntheticMap;

constexpr uint32_t LOOKER = 10, TARGET = 11;

// The scratch fields a walk leaves, and its answer (nullopt: the divide fault).
struct Walked {
    std::optional<int32_t> result;
    int32_t tile = 0, level = 0, sight_level = 0;
    int32_t vx = 0, vy = 0, hx = 0, hy = 0, vstep = 0, hstep = 0;
};

// The reference: reads the maps and tables, keeps everything else in locals.
struct Reference {
    const x86::Cpu& cpu;
    game::Image1Ref o;

    int32_t peek32(uint32_t a) const { return game::guest_load<int32_t>(cpu, a); }
    uint8_t peek8(uint32_t a) const { return game::guest_load<uint8_t>(cpu, a); }

    int32_t tile_test(uint32_t t, int32_t c, int32_t d, uint32_t side, uint32_t target_tile,
                      int32_t target_level) const
    {
        if (d > c) {
            for (int64_t L = c; L < d; ++L)
                if (peek8(o.get(im::TOP_SURFACE_MAP) + uint32_t(L) * 1024 + t))
                    return -1;
        }
        if (d < c && peek8(o.get(im::BASE_SURFACE_MAP) + uint32_t(c) * 1024 + t))
            return -1;
        if (t == target_tile && d == target_level)
            return 1;
        if (uint32_t(peek32(o.get(im::WALL_MAP) + 4 * t)) == 0xFFFFFFFF)
            return -1;
        const uint8_t w = peek8(o.get(im::WALL_MAP) + uint32_t(d) * 4096 + 4 * t + (side & 3));
        if (w == 0)
            return 0;
        const uint8_t b3 = uint8_t(uint32_t(o.get(im::TYPE_FLAGS, w)) >> 24);
        return (b3 & 0x50) == 0x40 ? 0 : -1;
    }

    static int32_t mul(uint32_t u, int32_t v) { return int32_t(uint32_t((int64_t(u) * v) >> 16)); }

    Walked walk(uint32_t looker, uint32_t target, int32_t D, int32_t z0, int32_t z1,
                uint32_t dir) const
    {
        Walked w;
        const uint32_t tx = uint32_t(o.get(im::OBJECT_X, target)),
                       ty = uint32_t(o.get(im::OBJECT_Y, target));
        const uint32_t target_tile = ((ty >> 16) << 5) | ((tx >> 16) & 31);
        const int32_t target_level = z1 >> 16;
        const int32_t x0 = o.get(im::OBJECT_X, looker), y0 = o.get(im::OBJECT_Y, looker);
        const int64_t X = (int64_t(x0) & ~0xFFll) | 0x80, Y = (int64_t(y0) & ~0xFFll) | 0x80;
        const uint32_t fx = uint32_t(X) & 0xFFFF, rx = fx ^ 0xFFFF;
        const uint32_t fy = uint32_t(Y) & 0xFFFF, ry = fy ^ 0xFFFF;
        const uint32_t a = dir & 0xFFFF, i = (a >> 3) & 0x7FF;
        const int32_t p = o.get(im::TAN_TABLE, i), q = o.get(im::TAN_TABLE, 0x7FF - i);
        w.vstep = (a & 0x4000) ? q : p;
        w.hstep = (a & 0x4000) ? p : q;
        // Crossings in 64 bits, wrapped to 32 at every store.
        int64_t vx = 0, vy = 0, hx = 0, hy = 0;
        int sx = 0, sy = 0, vside = 0, hside = 0;
        switch (a >> 14) {
        case 0:
            vx = X + rx, vy = Y + mul(rx, w.vstep), hx = X + mul(ry, w.hstep), hy = Y + ry;
            sx = 1, sy = 1, vside = 0, hside = 1;
            break;
        case 1:
            vx = X - fx, vy = Y + mul(fx, w.vstep), hx = X - mul(ry, w.hstep), hy = Y + ry;
            sx = -1, sy = 1, vside = 2, hside = 1;
            break;
        case 2:
            vx = X - fx, vy = Y - mul(fx, w.vstep), hx = X - mul(fy, w.hstep), hy = Y - fy;
            sx = -1, sy = -1, vside = 2, hside = 3;
            break;
        default:
            vx = X + rx, vy = Y - mul(rx, w.vstep), hx = X + mul(fy, w.hstep), hy = Y - fy;
            sx = 1, sy = -1, vside = 0, hside = 3;
            break;
        }
        auto wrap = [](int64_t v) { return int64_t(int32_t(uint32_t(v))); };
        vx = wrap(vx), vy = wrap(vy), hx = wrap(hx), hy = wrap(hy);
        auto tile_up = [&](int64_t v, int s) {
            if (s > 0) // the upper half as a 16-bit counter
                return int64_t(int32_t((uint32_t(v) & 0xFFFF) | (((uint32_t(v) >> 16) + 1) << 16)));
            return wrap(v - 0x10000);
        };
        auto clamp = [](int64_t v, int s) {
            if (s > 0 && v > 0x1FC000)
                return int64_t(0x1FC000);
            if (s < 0 && v < 0)
                return int64_t(0);
            return v;
        };
        const int32_t dz = int32_t(uint32_t(z1) - uint32_t(z0));
        int32_t ht = z0;
        bool vertical = sx > 0 ? !(hx <= vx) : !(hx >= vx);
        for (int n = 0; n < 300000; ++n) {
            const int64_t x = vertical ? vx : hx, y = vertical ? vy : hy;
            w.tile = int32_t(((uint32_t(y) >> 11) & ~31u) | ((uint32_t(x) >> 16) & 31));
            int64_t off = 0x7FFFFFFF;
            if (D != 0) {
                const double ddx = int32_t(uint32_t(x) - uint32_t(x0)),
                             ddy = int32_t(uint32_t(y) - uint32_t(y0));
                const double len = std::trunc(std::sqrt(ddx * ddx + ddy * ddy));
                const int64_t walked = len > 2147483647.0 ? INT32_MIN : int64_t(len);
                off = std::min<int64_t>(walked, D) * dz / D;
                if (off != int32_t(off))
                    return w; // divide fault
            }
            const int32_t h = int32_t(uint32_t(z0) + uint32_t(off));
            w.sight_level = h >> 16;
            w.level = ht >> 16;
            const int32_t r = tile_test(uint32_t(w.tile), w.level, w.sight_level,
                                        vertical ? vside : hside, target_tile, target_level);
            w.vx = int32_t(vx), w.vy = int32_t(vy), w.hx = int32_t(hx), w.hy = int32_t(hy);
            if (r != 0) {
                w.result = r;
                return w;
            }
            ht = dz < 0 ? std::max(h, z1) : std::min(h, z1);
            if (vertical) {
                vx = clamp(tile_up(vx, sx), sx);
                vy = clamp(wrap(vy + sy * int64_t(w.vstep)), sy);
                vertical = sy > 0 ? !(vy > hy) : !(vy < hy);
            } else {
                hx = clamp(wrap(hx + sx * int64_t(w.hstep)), sx);
                hy = clamp(tile_up(hy, sy), sy);
                vertical = sx > 0 ? !(hx <= vx) : !(hx >= vx);
            }
        }
        w.result = -1;
        return w;
    }
};

class Sight : public ::testing::Test {
  protected:
    qvtest::GuestBench bench;
    SyntheticMap map{bench.cpu, 4};
    game::Image1Ref o = map.img();

    Sight() { map.set_solid_border(); }

    void place(uint32_t n, int32_t x, int32_t y) { map.set_object(n, 0, x, y, 0, 0, 0); }

    qvtest::HookOutcome ray(int32_t D, int32_t z0, int32_t z1, uint32_t dir)
    {
        return call_hook(bench, "Image1::RaySight", {MAP_IMAGE1, LOOKER, TARGET, uint32_t(D)},
                         {uint32_t(z0), uint32_t(z1), dir});
    }
    int32_t eax() const { return int32_t(bench.cpu.regs[x86::EAX]); }

    void expect_matches(const Walked& want)
    {
        ASSERT_TRUE(want.result.has_value());
        EXPECT_EQ(eax(), *want.result);
        EXPECT_EQ(o.get(im::CURRENT_TILE), want.tile);
        EXPECT_EQ(o.get(im::CURRENT_LEVEL), want.level);
        EXPECT_EQ(o.get(im::SIGHT_LEVEL), want.sight_level);
        EXPECT_EQ(o.get(im::VCROSS_X), want.vx);
        EXPECT_EQ(o.get(im::VCROSS_Y), want.vy);
        EXPECT_EQ(o.get(im::HCROSS_X), want.hx);
        EXPECT_EQ(o.get(im::HCROSS_Y), want.hy);
        EXPECT_EQ(o.get(im::VCROSS_STEP), want.vstep);
        EXPECT_EQ(o.get(im::HCROSS_STEP), want.hstep);
    }
};

TEST_F(Sight, RandomPairsOnRandomMapsAgreeWithTheReference)
{
    std::mt19937 rng(31);
    auto pick = [&](uint32_t lo, uint32_t hi) {
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    };
    map.set_type(1, 0x00000000, 0); // blocks
    map.set_type(2, 0x40000000, 0); // see-through
    map.set_type(3, 0x50000000, 0); // see-through but passes levels: blocks sight
    int hits = 0, blocked = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        if (round % 40 == 0) {
            SyntheticMap fresh(bench.cpu, 4);
            fresh.set_solid_border();
            fresh.set_type(1, 0x00000000, 0);
            fresh.set_type(2, 0x40000000, 0);
            fresh.set_type(3, 0x50000000, 0);
            for (int k = 0; k < 120; ++k)
                fresh.set_wall(pick(0, 3), pick(33, 990), pick(0, 3), uint8_t(pick(1, 3)));
            for (int k = 0; k < 30; ++k) {
                fresh.set_top_surface(pick(0, 3), pick(33, 990), 1);
                fresh.set_base_surface(pick(0, 3), pick(33, 990), 1);
            }
            for (int k = 0; k < 6; ++k)
                fresh.set_solid(pick(33, 990));
        }
        const int32_t x0 = int32_t(pick(0x10000, 0x1EFFFF)), y0 = int32_t(pick(0x10000, 0x1EFFFF));
        const int32_t x1 = int32_t(pick(0x10000, 0x1EFFFF)), y1 = int32_t(pick(0x10000, 0x1EFFFF));
        place(LOOKER, x0, y0);
        place(TARGET, x1, y1);
        const double dx = x1 - x0, dy = y1 - y0;
        uint32_t dir = uint32_t(int32_t(std::atan2(dy, dx) * 10430.37835047045)) & 0xFFFF;
        if (round % 7 == 0)
            dir = pick(0, 0xFFFF); // a direction that misses
        const int32_t D = round % 11 == 0 ? 0 : int32_t(std::sqrt(dx * dx + dy * dy));
        const int32_t z0 = int32_t(pick(0, 0x3FFFF)), z1 = int32_t(pick(0, 0x3FFFF));
        const Walked want = Reference{bench.cpu, o}.walk(LOOKER, TARGET, D, z0, z1, dir);
        const qvtest::HookOutcome h = ray(D, z0, z1, dir);
        ASSERT_TRUE(h.returned);
        expect_matches(want);
        EXPECT_EQ(o.get(im::SIGHT_TARGET_TILE), int32_t(((y1 >> 16) << 5) | (x1 >> 16)));
        EXPECT_EQ(game::guest_load<int32_t>(bench.cpu, im::SIGHT_TARGET_LEVEL_ADDR), z1 >> 16);
        (eax() == 1 ? hits : blocked)++;
    }
    // Both answers occur often enough for the comparison to mean something.
    EXPECT_GT(hits, 60);
    EXPECT_GT(blocked, 60);
}

TEST_F(Sight, HandWorkedWalks)
{
    struct Case {
        const char* name;
        int32_t x0, y0, x1, y1, D, z0, z1;
        uint32_t dir;
        int32_t want;
    } const cases[] = {
  // Same tile, the first sight height's level that of the end height: the first step.
        {"one tile",           0x58000, 0x58000, 0x5C000, 0x5C000, 0x4000,  0x8000, 0x9000, 0x0000, 1},
 // Along +x into the border, never reaching the target one row below.
        {"misses into border", 0x58000, 0x58000, 0x98000, 0x68000, 0x40000, 0x8000, 0x8000, 0x0000,
         -1                                                                                          },
        {"straight +x",        0x58000, 0x58000, 0x98000, 0x58000, 0x40000, 0x8000, 0x8000, 0x0000, 1},
        {"straight -y",        0x58000, 0x98000, 0x58000, 0x38000, 0x60000, 0x8000, 0x8000, 0xC000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        place(LOOKER, c.x0, c.y0);
        place(TARGET, c.x1, c.y1);
        ASSERT_TRUE(ray(c.D, c.z0, c.z1, c.dir).returned);
        EXPECT_EQ(eax(), c.want);
    }
}

TEST_F(Sight, TheTargetTestComesBeforeTheWalls)
{
    place(LOOKER, 0x58000, 0x58000);
    place(TARGET, 0x98000, 0x58000);
    map.set_solid(SyntheticMap::tile(9, 5));
    ASSERT_TRUE(ray(0x40000, 0x8000, 0x8000, 0).returned);
    EXPECT_EQ(eax(), 1);
    // A wall on the crossed side of a tile before it blocks.
    map.set_type(7, 0x00000000, 0);
    map.set_wall(0, SyntheticMap::tile(7, 5), 0, 7);
    ASSERT_TRUE(ray(0x40000, 0x8000, 0x8000, 0).returned);
    EXPECT_EQ(eax(), -1);
    EXPECT_EQ(o.get(im::CURRENT_TILE), int32_t(SyntheticMap::tile(7, 5)));
    // The same wall type seen through, and seen through but passing levels.
    map.set_type(7, 0x40000000, 0);
    ASSERT_TRUE(ray(0x40000, 0x8000, 0x8000, 0).returned);
    EXPECT_EQ(eax(), 1);
    map.set_type(7, 0x50000000, 0);
    ASSERT_TRUE(ray(0x40000, 0x8000, 0x8000, 0).returned);
    EXPECT_EQ(eax(), -1);
}

TEST_F(Sight, ZeroDistanceAndTheQuarterTurn)
{
    place(LOOKER, 0x58000, 0x58000);
    place(TARGET, 0x58000, 0x98000);
    // D = 0: the sight height is z0 + 0x7FFFFFFF at every step, which wraps to level -32768
    // with z0 = 0x8000: the target's level when the end height is -2^31.
    ASSERT_TRUE(ray(0, 0x8000, INT32_MIN, 0x4000).returned);
    EXPECT_EQ(o.get(im::SIGHT_LEVEL), -32768);
    EXPECT_EQ(eax(), 1);
    EXPECT_EQ(o.get(im::VCROSS_STEP), o.get(im::TAN_TABLE, 0x7FF));
    EXPECT_EQ(o.get(im::HCROSS_STEP), o.get(im::TAN_TABLE, 0));
    EXPECT_EQ(o.get(im::TILE_FRAC_X), 0x8080u);
    EXPECT_EQ(o.get(im::TILE_REST_X), 0x8080u ^ 0xFFFF);
}

TEST_F(Sight, LevelsBetweenTheTrackedAndTheSightHeight)
{
    const uint32_t t = SyntheticMap::tile(5, 5);
    o.set(im::CURRENT_TILE, int32_t(t));
    game::guest_store<int32_t>(bench.cpu, im::SIGHT_TARGET_LEVEL_ADDR, 99);
    auto tile_hook = [&](int32_t c, int32_t d) {
        o.set(im::CURRENT_LEVEL, c);
        o.set(im::SIGHT_LEVEL, d);
        const qvtest::HookOutcome h = call_hook(bench, "Image1::TileSight", {MAP_IMAGE1, 0});
        EXPECT_TRUE(h.returned);
        return eax();
    };
    // Rising from 0 to 2 looks at the tops of levels 0 and 1.
    map.set_top_surface(1, t, 4);
    EXPECT_EQ(tile_hook(0, 2), -1);
    EXPECT_EQ(tile_hook(0, 1), 0);
    EXPECT_EQ(tile_hook(2, 3), 0);
    // Falling looks at the base of the starting level only.
    map.set_base_surface(1, t, 4);
    EXPECT_EQ(tile_hook(3, 0), 0);
    EXPECT_EQ(tile_hook(1, 0), -1);
    // A rise across the whole 32-bit range of levels ends: it passes every byte of guest memory
    // at this tile's offset, the object's own tables among them.
    EXPECT_EQ(tile_hook(INT32_MIN, INT32_MAX), -1);
    // The target at its level.
    o.set(im::SIGHT_TARGET_TILE, int32_t(t));
    game::guest_store<int32_t>(bench.cpu, im::SIGHT_TARGET_LEVEL_ADDR, 2);
    EXPECT_EQ(tile_hook(2, 2), 1);
}

TEST_F(Sight, TileSightWritesNothing)
{
    o.set(im::CURRENT_TILE, int32_t(SyntheticMap::tile(5, 5)));
    const qvtest::HookOutcome h =
        call_hook(bench, "Image1::TileSight", {MAP_IMAGE1, 2}, {}, /*trace=*/true);
    EXPECT_TRUE(h.returned);
    EXPECT_TRUE(h.stores.empty());
}

TEST_F(Sight, AHeightStepThatDoesNotFitIsTheDivideFault)
{
    // Far outside the map on a diagonal: the distance walked passes 2^31 and saturates, so the
    // interpolated offset of the steep height change does not fit 32 bits.
    place(LOOKER, -0x60000000, -0x60000000);
    place(TARGET, 0x58000, 0x58000);
    const Walked want = Reference{bench.cpu, o}.walk(LOOKER, TARGET, 1, 0, 0x20000, 0x2000);
    ASSERT_FALSE(want.result.has_value());
    bench.cpu.regs[x86::EAX] = MAP_IMAGE1;
    const qvtest::HookOutcome h = ray(1, 0, 0x20000, 0x2000);
    EXPECT_TRUE(h.stop.is(x86::StopReason::DivideError));
    EXPECT_EQ(bench.cpu.regs[x86::EAX], MAP_IMAGE1);
    EXPECT_EQ(bench.cpu.regs[x86::ESP], h.esp_entry);
}

TEST_F(Sight, AWalkStuckInTheBorderEndsBlocked)
{
    // No solid border: the walk toward +x is clamped into the last column and never ends.
    SyntheticMap open(bench.cpu, 4);
    place(LOOKER, 0x58000, 0x58000);
    place(TARGET, 0x58000, 0x98000);
    const qvtest::HookOutcome h = ray(0x40000, 0x8000, 0x8000, 0x0000);
    ASSERT_TRUE(h.returned);
    EXPECT_EQ(eax(), -1);
    EXPECT_EQ(o.get(im::VCROSS_X), im::MAP_EDGE);
}

} // namespace
