// The rasteriser tests' bench: the synthetic Image1 object with a view, a framebuffer of random
// pixels, colour maps at addresses that are not multiples of 256, lights and shade profiles, all
// drawn from one seed; and the comparison of guest memory with a reference copy, every byte but
// the bench's code and stack.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "render/image1_layout.h"
#include "render/render_context.h"
#include "tests/render/raster_reference.h"
#include "tests/support/guest_bench.h"
#include "tests/support/hook_call.h"
#include "tests/support/store_trace.h"
#include "tests/support/synthetic_map.h"

namespace qvtest {

namespace im = game::image1;

inline constexpr uint32_t RASTER_FB = 0x1400000; // framebuffer (offset 0x400000 from this)
inline constexpr uint32_t RASTER_MAPS = 0x1380000;
inline constexpr uint32_t RASTER_TEXTURES = 0x1500000;
inline constexpr uint32_t RASTER_FB_BYTES = 640 * 490;

class RasterTest : public ::testing::Test {
  protected:
    GuestBench bench;
    SyntheticMap map{bench.cpu};
    game::Image1Ref o = map.img();
    std::mt19937 rng;

    ~RasterTest() override { game::render_context() = {}; }

    int32_t rnd(int32_t lo, int32_t hi)
    {
        return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
    }
    uint8_t* mem(uint32_t a) { return bench.cpu.mem.data() + a; }
    void fill_random(uint32_t a, uint32_t n, int zero_percent = 0)
    {
        for (uint32_t i = 0; i < n; ++i)
            mem(a)[i] = rnd(0, 99) < zero_percent ? 0 : static_cast<uint8_t>(rnd(1, 255));
    }
    // n random non-zero bytes from a, wrapping at the end of guest memory as guest addresses do.
    void fill_random_wrapping(uint32_t a, uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            mem((a + i) & x86::GUEST_ADDR_MASK)[0] = static_cast<uint8_t>(rnd(1, 255));
    }

    // A view of w x h at the framebuffer, its pixels random, the horizon at `horizon`.
    void set_view(int32_t w, int32_t h, int32_t horizon)
    {
        o.set(im::VIEW_WIDTH, w);
        o.set(im::VIEW_HEIGHT, h);
        o.set(im::VIEW_PROJECTION, w / 2);
        o.set(im::HORIZON_ROW, horizon);
        o.set(im::FRAMEBUFFER, static_cast<int32_t>(RASTER_FB - MAP_IMAGE1));
        fill_random(RASTER_FB - 640 * 8, RASTER_FB_BYTES + 640 * 16);
    }

    // 160 colour maps 257 bytes apart, and every table that points at them.
    void set_maps()
    {
        fill_random(RASTER_MAPS, 160 * 257 + 256);
        auto at = [](uint32_t k) { return RASTER_MAPS + 257 * k; };
        for (uint32_t i = 0; i < 64; ++i)
            o.set(im::SHADE_MAPS, i, at(i));
        for (uint32_t i = 0; i < 48; ++i)
            o.set(im::INVISIBLE_MAPS, i, at(64 + i));
        for (uint32_t i = 0; i < 17; ++i)
            o.set(im::FOG_MAPS, i, at(112 + i));
        for (uint32_t i = 2; i < 6; ++i) // fixed maps 2..5, the aura maps from index 0 behind them
            o.set(im::FIXED_MAPS, i, at(130 + i));
        for (uint32_t i = 0; i < 16; ++i) {
            o.set(im::LIGHT_TYPE, i, static_cast<uint16_t>(rnd(0, 7)));
            o.set(im::LIGHT_PARAM, i, static_cast<int16_t>(rnd(0, 16)));
            o.set(im::PROFILE_BASE, i, rnd(-2, 6));
            o.set(im::PROFILE_SHIFT, i, rnd(12, 18));
            o.set(im::PROFILE_MUL, i, rnd(1, 9));
        }
    }

    // A light index (0 about a third of the time), fog and the profile in force.
    void set_light()
    {
        o.set(im::LIGHT_INDEX, rnd(0, 2) == 0 ? 0 : rnd(1, 15));
        o.set(im::FOG_ON, rnd(0, 1));
        const int32_t p = rnd(0, 3) == 0 ? 0 : rnd(0, 15);
        o.set(im::SHADE_PROFILE, p);
        o.set(im::SHADE_BASE, o.get(im::PROFILE_BASE, uint32_t(p)));
        game::guest_store<int32_t>(bench.cpu, o.addr(im::SHADE_SHIFT),
                                   o.get(im::PROFILE_SHIFT, uint32_t(p)));
        o.set(im::SHADE_MUL, o.get(im::PROFILE_MUL, uint32_t(p)));
    }

    // A reference copy of guest memory with the render context in force.
    qvref::Mem reference() const
    {
        qvref::Mem r(bench.cpu);
        r.self = MAP_IMAGE1;
        r.row_stride = game::render_context().row_stride;
        r.projection_width = game::render_context().projection_width;
        return r;
    }

    // Every byte of guest memory equal to the reference, apart from the bench's code (the traps
    // and the return HLT) and its stack.
    void expect_memory(const qvref::Mem& r)
    {
        const uint8_t* a = bench.cpu.mem.data();
        const uint32_t pieces[3][2] = {
            {0,               BENCH_STACK_TOP - 0x10000         },
            {BENCH_STACK_TOP, 0x400000                          },
            {0x480000,        uint32_t(x86::GuestMemory::size())}
        };
        for (const auto& piece : pieces) {
            if (std::memcmp(a + piece[0], r.m.data() + piece[0], piece[1] - piece[0]) == 0)
                continue;
            for (uint32_t i = piece[0]; i < piece[1]; ++i) {
                if (a[i] != r.m[i]) {
                    char text[96];
                    std::snprintf(text, sizeof text,
                                  "first difference at 0x%X: native 0x%02X reference 0x%02X", i,
                                  a[i], r.m[i]);
                    ADD_FAILURE() << text;
                    return;
                }
            }
        }
    }

    // The hook through its trap twice: with the journal off (compared byte for byte with the
    // reference), and after `setup` again with the journal on (its stores, in order, too).
    // Returns the number of bytes the reference stored.
    template <typename Setup, typename Ref>
    size_t check_hook(const char* name, HookRegs regs, Setup&& setup, Ref&& ref)
    {
        setup();
        qvref::Mem r = reference();
        ref(r);
        HookOutcome h = call_hook(bench, name, regs);
        EXPECT_TRUE(h.returned);
        expect_memory(r);
        setup();
        h = call_hook(bench, name, regs, {}, true);
        EXPECT_TRUE(h.returned);
        EXPECT_EQ(h.stores.size(), r.stores.size());
        EXPECT_TRUE(h.stores == r.stores) << "stores differ in order or address";
        expect_memory(r);
        return r.stores.size();
    }
};

} // namespace qvtest
