// renderbench: the rasterisers' cost on a synthetic scene (sky and band, a floor and a ceiling
// over the whole view, 24 walls raw, masked and packed, 16 props in all four modes), drawn with
// the journal off into a host-area framebuffer as the high-resolution pass does; milliseconds per
// frame for each rasteriser and for the whole scene, the median of several runs, per resolution.
//     renderbench [--frames N]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "render/image1_backdrop.h"
#include "render/image1_flat.h"
#include "render/image1_layout.h"
#include "render/image1_props.h"
#include "render/image1_wall.h"
#include "render/render_context.h"
#include "x86/cpu.h"

namespace {

namespace im = game::image1;

constexpr uint32_t SELF = 0x1000000;
constexpr uint32_t FB = 0x1800000;
constexpr uint32_t MAPS = 0x1700000;
constexpr uint32_t SKY = 0x1710000;
constexpr uint32_t TEXTURES = 0x1740000;
constexpr uint32_t RAYS = 0x17F0000;
constexpr uint32_t FLAT_OBJECT = 2400, WALL_OBJECT = 2401, PROP_OBJECT = 2402;
constexpr uint16_t FLAT_SHAPE = 1, RAW_SHAPE = 2, PACKED_SHAPE = 3;
constexpr int32_t TEX_HALF = 32; // 64 x 64 wall and prop bitmaps

struct Scene {
    x86::Cpu cpu;
    std::mt19937 rng{7};
    int32_t w = 0, h = 0;

    game::Image1Ref o() { return {cpu, SELF}; }
    uint8_t* mem(uint32_t a) { return cpu.mem.data() + a; }
    void random_bytes(uint32_t a, uint32_t n, bool zeros)
    {
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t v = uint8_t(rng());
            mem(a)[i] = zeros && v < 40 ? 0 : uint8_t(v | 1);
        }
    }

    void build()
    {
        const game::Image1Ref s = o();
        for (uint32_t i = 0; i < 2048; ++i) {
            const double a = 2.0 * std::numbers::pi * i / 2048.0;
            s.set(im::SIN_TABLE, i, int32_t(std::lround(std::sin(a) * 65536.0)));
            s.set(im::COS_TABLE, i, int32_t(std::lround(std::cos(a) * 65536.0)));
            const double t = std::numbers::pi / 2 * (i + 0.5) / 2048.0;
            s.set(im::TAN_TABLE, i, int32_t(std::lround(std::tan(t) * 65536.0)));
        }
        random_bytes(MAPS, 80 * 256, false);
        for (uint32_t i = 0; i < 64; ++i)
            s.set(im::SHADE_MAPS, i, MAPS + 256 * i);
        for (uint32_t i = 0; i < 48; ++i)
            s.set(im::INVISIBLE_MAPS, i, MAPS + 256 * (i % 64));
        for (uint32_t i = 0; i < 17; ++i)
            s.set(im::FOG_MAPS, i, MAPS + 256 * (64 + i % 16));
        for (uint32_t i = 2; i < 6; ++i)
            s.set(im::FIXED_MAPS, i, MAPS + 256 * i);
        s.set(im::SHADE_SHIFT, 16);
        s.set(im::SHADE_BASE, 0);
        s.set(im::SHADE_MUL, 4);
        random_bytes(SKY, 1024 * 128, false);
        s.set(im::SKY_BITMAP, SKY);
        // The flat texture, a raw and a packed 64 x 64 bitmap (runs of 12 texels and gaps of 4).
        random_bytes(TEXTURES, 128 * 128, true);
        s.set(im::SHAPE_DATA, FLAT_SHAPE, TEXTURES);
        const uint32_t raw = TEXTURES + 0x4000, packed = TEXTURES + 0x8000;
        random_bytes(raw, 4 * TEX_HALF * TEX_HALF, true);
        uint32_t at = 8 * TEX_HALF;
        for (uint32_t c = 0; c < 2 * TEX_HALF; ++c) {
            std::memcpy(mem(packed + 4 * c), &at, 4);
            for (int32_t rows = 0; rows < 4 * TEX_HALF; rows += 16) {
                const int16_t run = 12, gap = -4;
                std::memcpy(mem(packed + at), &run, 2);
                random_bytes(packed + at + 2, 12, false);
                std::memcpy(mem(packed + at + 14), &gap, 2);
                at += 16;
            }
        }
        for (uint16_t shape : {RAW_SHAPE, PACKED_SHAPE}) {
            s.set(im::SHAPE_DATA, shape, shape == RAW_SHAPE ? raw : packed);
            s.set(im::SHAPE_HALF_WIDTH, shape, TEX_HALF);
            s.set(im::SHAPE_HALF_HEIGHT, shape, TEX_HALF);
        }
        s.set(im::OBJECT_SHAPE, FLAT_OBJECT, FLAT_SHAPE);
        s.set(im::OBJECT_SHAPE, WALL_OBJECT, RAW_SHAPE);
        s.set(im::CAMERA_X, 0x100080);
        s.set(im::CAMERA_Y, 0x100080);
        s.set(im::CAMERA_Z, 0x8000);
        s.set(im::CAMERA_ANGLE, 0x1234);
        s.set(im::CAM_COS, 0xB505);
        s.set(im::CAM_COS_PLUS, -0xB505);
        s.set(im::CAM_COS_MINUS, 0xB505);
        s.set(im::CAM_SIN, 0xB505);
        s.set(im::CAM_SIN_PLUS, 0xB505);
        s.set(im::CAM_SIN_MINUS, -0xB505);
        // A wall two tiles ahead, facing the camera, one tile long and high.
        s.set(im::OBJECT_X, WALL_OBJECT, 0x300080);
        s.set(im::OBJECT_Y, WALL_OBJECT, 0x100080);
        s.set(im::OBJECT_Z, WALL_OBJECT, 0x8000);
        s.set(im::OBJECT_RADIUS, WALL_OBJECT, 0x8000);
        s.set(im::OBJECT_HALF_HEIGHT, WALL_OBJECT, TEX_HALF * 1024);
        s.set(im::OBJECT_ANGLE, WALL_OBJECT, 0x4000);
        s.set(im::OBJECT_X, PROP_OBJECT, 0x200080);
        s.set(im::OBJECT_Y, PROP_OBJECT, 0x100080);
        s.set(im::RAY_ANGLES, RAYS);
    }

    void set_resolution(int32_t width, int32_t height)
    {
        w = width;
        h = height;
        const game::Image1Ref s = o();
        s.set(im::VIEW_WIDTH, w);
        s.set(im::VIEW_HEIGHT, h);
        s.set(im::VIEW_PROJECTION, 320);
        s.set(im::HORIZON_ROW, h / 2);
        s.set(im::FRAMEBUFFER, int32_t(FB - SELF));
        for (int32_t c = 0; c < w; ++c)
            s.set(im::VIEW_RAY_ANGLES, 0, 0),
                game::guest_store<int16_t>(cpu, RAYS + 2 * uint32_t(c), int16_t((c - w / 2) * 8));
        game::render_context() = {w, w / 2};
        // The floor: rows from the horizon down, the whole width; the ceiling mirrored likewise.
        s.set(im::FLAT_TOP_X, 0);
        s.set(im::FLAT_TOP_ROW, h / 2 + 1);
        s.set(im::LEFT_EDGE.x, 0, 0);
        s.set(im::LEFT_EDGE.row, 0, h);
        s.set(im::LEFT_EDGE.slope, 0, 0);
        s.set(im::LEFT_EDGE.last, 0);
        s.set(im::RIGHT_EDGE.x, 0, w - 1);
        s.set(im::RIGHT_EDGE.row, 0, h);
        s.set(im::RIGHT_EDGE.slope, 0, 0);
        s.set(im::RIGHT_EDGE.last, 0);
    }

    void corners(int32_t x0, int32_t x1, int32_t bottom, int32_t top)
    {
        const game::Image1Ref s = o();
        const int32_t xs[4] = {x0, x1, x1, x0}, ys[4] = {bottom, bottom, top, top};
        for (uint32_t i = 0; i < 4; ++i) {
            s.set(im::CORNER_X, i, xs[i]);
            s.set(im::CORNER_Y, i, ys[i]);
        }
    }

    void background() { im::render_background(cpu, SELF); }
    void flats()
    {
        im::draw_flat_spans(cpu, SELF, FLAT_OBJECT, 320 * 0x8000, false, false);
        im::draw_flat_spans(cpu, SELF, FLAT_OBJECT, 320 * 0x8000, true, false);
    }
    // 24 walls side by side over the view, each half its height.
    void walls()
    {
        const int32_t each = w / 24;
        for (int32_t k = 0; k < 24; ++k) {
            corners(k * each, k * each + each - 1, -h / 4, h / 4);
            const auto mode = static_cast<im::WallTexture>(k % 3);
            o().set(im::OBJECT_SHAPE, WALL_OBJECT,
                    mode == im::WallTexture::Packed ? PACKED_SHAPE : RAW_SHAPE);
            im::draw_wall(cpu, SELF, WALL_OBJECT, mode);
        }
    }
    // 16 props, each a sixteenth of the width and a third of the height.
    void props()
    {
        const int32_t each = w / 16;
        for (int32_t k = 0; k < 16; ++k) {
            corners(k * each, k * each + each - 1, -h / 6, h / 6);
            const auto mode = static_cast<im::PropMode>(k % 4);
            im::draw_prop(cpu, SELF, PROP_OBJECT,
                          mode == im::PropMode::Masked ? RAW_SHAPE : PACKED_SHAPE, mode, 0);
        }
    }
};

template <typename F> double median_ms(F&& f, int frames)
{
    std::vector<double> ms;
    for (int i = 0; i < frames; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int frames = 50;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: renderbench [--frames N]\n");
            return 2;
        }
    }
    static Scene scene;
    scene.build();
    std::printf("%-10s %10s %8s %8s %8s %8s\n", "size", "background", "flats", "walls", "props",
                "scene");
    for (const auto& [w, h] : {
             std::pair{640,  480 },
             std::pair{1920, 1080}
    }) {
        scene.set_resolution(w, h);
        const double bg = median_ms([] { scene.background(); }, frames);
        const double fl = median_ms([] { scene.flats(); }, frames);
        const double wa = median_ms([] { scene.walls(); }, frames);
        const double pr = median_ms([] { scene.props(); }, frames);
        const double all = median_ms(
            [] {
                scene.background();
                scene.flats();
                scene.walls();
                scene.props();
            },
            frames);
        char size[16];
        std::snprintf(size, sizeof size, "%dx%d", w, h);
        std::printf("%-10s %10.3f %8.3f %8.3f %8.3f %8.3f\n", size, bg, fl, wa, pr, all);
    }
    return 0;
}
