// renderbench: the rasterisers' cost on a synthetic scene (sky and band, a floor and a ceiling
// over the whole view, 24 walls raw, masked and packed, 16 props in all four modes), drawn with
// the journal off into a host-area framebuffer as the high-resolution pass does; milliseconds per
// frame for each rasteriser and for the whole scene, the median of several runs, per resolution:
// wall-clock time, and the process's processor time (which a loaded machine disturbs less).
// Then the whole frame driver (Image1::Render through the natives' traps, rays, scene walk) on a
// walled room with floors, at the game's 640x480 and at 1920x1080 with the high-resolution pass
// at two pixel budgets, and that pass alone.
//     renderbench [--frames N]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <numbers>
#include <random>
#include <vector>

#include "machine/hooks.h"
#include "machine/machine.h"
#include "machine/memory_map.h"
#include "native/mod.h"
#include "render/image1_backdrop.h"
#include "render/image1_flat.h"
#include "render/image1_frame.h"
#include "render/image1_layout.h"
#include "render/image1_props.h"
#include "render/image1_wall.h"
#include "render/render_context.h"
#include "x86/cpu.h"

namespace {

namespace im = game::image1;

// Guest addresses, spaced so that what build() fills does not overlap. MAPS takes 80 * 256 =
// 0x5000 bytes and ends at 0x1705000, and SKY takes 0x20000 and ends at 0x1730000, below TEXTURES.
// Enlarging a block means checking the next address.
constexpr uint32_t SELF = 0x1000000;
constexpr uint32_t FB = 0x1800000;
constexpr uint32_t MAPS = 0x1700000;
constexpr uint32_t SKY = 0x1710000;
constexpr uint32_t TEXTURES = 0x1740000;
constexpr uint32_t RAYS = 0x17F0000;
constexpr uint32_t FLAT_OBJECT = 2400, WALL_OBJECT = 2401, PROP_OBJECT = 2402;
constexpr uint16_t FLAT_SHAPE = 1, RAW_SHAPE = 2, PACKED_SHAPE = 3;
constexpr int32_t TEX_HALF = 32; // 64 x 64 wall and prop bitmaps

// Owns one guest memory with the rasterisers' inputs. build() comes first, then set_resolution(),
// and only then the drawing methods, because they read the tables of the one and the w and h of
// the other.
struct Scene {
    x86::Cpu cpu;
    std::mt19937 rng{7};
    int32_t w = 0, h = 0;

    game::Image1Ref o() { return {cpu, SELF}; }
    uint8_t* mem(uint32_t a) { return cpu.mem.data() + a; }
    // With `zeros`, values below 40 become 0, about 16% of the bytes; every other byte has its low
    // bit set and so cannot be 0. The generator has a fixed seed and is shared by all calls, so
    // adding or reordering calls changes the contents of later blocks.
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
        // The tables hold 16.16 fixed point: sine entry 512, a quarter turn, is 65536. The tangent
        // table spreads 2048 entries over a quarter turn and samples at half steps, so it never
        // reaches the infinite value at the end; its last entry is about 2607.6 * 65536, or 171
        // million, which still fits an int32_t.
        for (uint32_t i = 0; i < 2048; ++i) {
            const double a = 2.0 * std::numbers::pi * i / 2048.0;
            s.set(im::SIN_TABLE, i, int32_t(std::lround(std::sin(a) * 65536.0)));
            s.set(im::COS_TABLE, i, int32_t(std::lround(std::cos(a) * 65536.0)));
            const double t = std::numbers::pi / 2 * (i + 0.5) / 2048.0;
            s.set(im::TAN_TABLE, i, int32_t(std::lround(std::tan(t) * 65536.0)));
        }
        // 80 maps of 256 bytes: 0 to 63 for shading, 64 to 79 for fog. The invisible and fixed
        // tables point into the shading maps instead of having their own.
        random_bytes(MAPS, 80 * 256, false);
        for (uint32_t i = 0; i < 64; ++i)
            s.set(im::SHADE_MAPS, i, MAPS + 256 * i);
        for (uint32_t i = 0; i < 48; ++i)
            s.set(im::INVISIBLE_MAPS, i, MAPS + 256 * (i % 64));
        // 17 entries share 16 maps: entry 16 wraps round to map 64, the same as entry 0, and so
        // stays inside the filled block.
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
        // The flat texture fills 128 * 128 = 0x4000 bytes, so the raw bitmap starts right behind
        // it. The raw one takes 0x1000 bytes and ends well before the packed one.
        const uint32_t raw = TEXTURES + 0x4000, packed = TEXTURES + 0x8000;
        random_bytes(raw, 4 * TEX_HALF * TEX_HALF, true);
        // The packed bitmap opens with one 4-byte offset per column, 64 * 4 = 256 bytes, so the
        // first column's data starts at 256. Offsets count from the start of the bitmap.
        uint32_t at = 8 * TEX_HALF;
        for (uint32_t c = 0; c < 2 * TEX_HALF; ++c) {
            std::memcpy(mem(packed + 4 * c), &at, 4);
            // Each record is 16 bytes: a positive 16-bit run length, its 12 texels, then a
            // negative 16-bit gap. Eight records make a column 128 bytes long, so column 1 starts
            // at 256 + 128 = 384.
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
        // 0xB505 is 46341, the square root of one half in 16.16, so sine and cosine are those of
        // an eighth of a turn. The plus and minus values match the same functions a quarter turn
        // further on and back.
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

    // Changes only what depends on the output size, so it can be called again for another size
    // without a new build().
    void set_resolution(int32_t width, int32_t height)
    {
        w = width;
        h = height;
        const game::Image1Ref s = o();
        s.set(im::VIEW_WIDTH, w);
        s.set(im::VIEW_HEIGHT, h);
        s.set(im::VIEW_PROJECTION, 320);
        s.set(im::HORIZON_ROW, h / 2);
        // The framebuffer is stored as an offset from SELF, not as a guest address: 0x1800000 -
        // 0x1000000 = 0x800000.
        s.set(im::FRAMEBUFFER, int32_t(FB - SELF));
        // Ray angles grow by 8 per column and are 0 at the middle. At width 1920 they run from
        // -7680 to 7672, inside the int16_t they are stored in.
        for (int32_t c = 0; c < w; ++c)
            s.set(im::VIEW_RAY_ANGLES, 0, 0),
                game::guest_store<int16_t>(cpu, RAYS + 2 * uint32_t(c), int16_t((c - w / 2) * 8));
        // This context lives outside the Scene, so the last size set stays in force until someone
        // replaces it; Frame::build() does so for the frame driver.
        game::render_context() = {w, w / 2};
        // The floor: rows from the horizon down, the whole width; the ceiling mirrored likewise.
        s.set(im::FLAT_TOP_X, 0);
        // One vertical edge segment on each side, with slope 0, bounds the spans. At 640x480 they
        // start at row 241, with x from 0 to 639 and 480 as the edges' end row.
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

    // Corners go round the quad: bottom left, bottom right, top right, top left. Columns count
    // from the left of the view, while heights are signed around 0 with the bottom negative.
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
        // The two calls differ in one flag only and use the same edges from set_resolution(). The
        // factors 320 and 0x8000 are the values stored in VIEW_PROJECTION and CAMERA_Z, so a
        // change to either belongs here too.
        im::draw_flat_spans(cpu, SELF, FLAT_OBJECT, 320 * 0x8000, false, false);
        im::draw_flat_spans(cpu, SELF, FLAT_OBJECT, 320 * 0x8000, true, false);
    }
    // 24 walls side by side over the view, each half its height.
    void walls()
    {
        // Integer division can leave a strip at the right without walls: 640 / 24 is 26, so 24
        // walls cover 624 columns, while 1920 / 24 = 80 covers the width exactly.
        const int32_t each = w / 24;
        for (int32_t k = 0; k < 24; ++k) {
            corners(k * each, k * each + each - 1, -h / 4, h / 4);
            // The modes take turns, eight walls each. The cast relies on WallTexture having the
            // values 0, 1 and 2.
            const auto mode = static_cast<im::WallTexture>(k % 3);
            // The shape has to follow the mode, since packed data starts with a column offset
            // table and raw data with texels.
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
            // Four props per mode. Masked takes the raw bitmap and the other three modes the
            // packed one; the shape is passed as an argument, so the prop object needs none of its
            // own.
            const auto mode = static_cast<im::PropMode>(k % 4);
            im::draw_prop(cpu, SELF, PROP_OBJECT,
                          mode == im::PropMode::Masked ? RAW_SHAPE : PACKED_SHAPE, mode, 0);
        }
    }
};

// The frame driver's scene: the rasterisers' tables and textures, a 32 x 32 level with walls
// along the border and around pillars, a floor flat in every tile, the camera in a corner.
constexpr uint32_t WALLS = 0x1200000, TOPS = 0x1210000, BASES = 0x1212000, LIGHTS = 0x1214000;
constexpr uint32_t POOL = 0x1220000, TILE_POOL = 0x1228000, STUBS = 0x470000, VT = 0x1601F00;
constexpr uint32_t STACK = 0x300000, CAMERA_OBJECT = 5, GAME_FB = 0x1400000;
// Link-time addresses: build() adds LINK_BASE to reach the place in guest memory.
constexpr uint32_t COMPARATORS[5] = {0x59934, 0x5A2F8, 0x59D28, 0x5A1D0, 0x5A7F0};

// `cpu` is a reference to the processor inside `scene`. A copied Frame would still refer to the
// processor of the one it was copied from, so keep a single instance in place.
struct Frame {
    Scene scene;
    game::Machine m;
    x86::Cpu& cpu = scene.cpu;

    void build()
    {
        // The rasteriser data goes in first, then the machine set-up. The descriptors must exist
        // before the selectors are loaded, because loading a segment takes its base and limit from
        // them.
        scene.build();
        game::set_boot_descriptors(cpu);
        game::write_interrupt_stubs(cpu);
        game::write_return_trap(cpu);
        x86::load_segment(cpu, x86::CS, game::FLAT_CODE_SELECTOR);
        for (unsigned seg : {x86::DS, x86::ES, x86::SS})
            x86::load_segment(cpu, seg, game::FLAT_DATA_SELECTOR);
        // Only rows with a native function, an ordinary return and a known link address are
        // hooked.
        for (const game::HookRow& row : game::HOOK_TABLE)
            if (row.native && row.exit == game::HookExit::Return && row.link != 0)
                game::register_hook(m, cpu, row.link, row.name, row.reg_args, row.returns_eax,
                                    row.native);
        // Each comparator is replaced by a routine that returns 0 in EAX.
        const uint8_t no[3] = {0x31, 0xC0, 0xC3}; // xor eax, eax; ret
        for (uint32_t link : COMPARATORS)
            std::memcpy(scene.mem(link + x86::LINK_BASE), no, 3);
        // A lone RET. It serves as the target of two virtual table slots, whose calls therefore
        // return at once, and as the return address that render() puts on the stack.
        scene.mem(STUBS)[0] = 0xC3;
        game::guest_store<uint32_t>(cpu, VT + 4, STUBS);
        game::guest_store<uint32_t>(cpu, VT + 8, STUBS);

        const game::Image1Ref s = scene.o();
        s.set(im::WALL_MAP, WALLS);
        s.set(im::TOP_SURFACE_MAP, TOPS);
        s.set(im::BASE_SURFACE_MAP, BASES);
        s.set(im::LIGHT_MAP, LIGHTS);
        s.set(im::OBJECT_MAP, POOL);
        s.set(im::TILE_OBJECT_MAP, TILE_POOL);
        s.set(im::TOP_LEVEL, 0);
        // The object pool is a chain of 4-byte records linked by their first 16 bits. Record 0
        // leads to 1024, each one after that to the next, and 4095 ends the chain with 0.
        game::guest_store<uint16_t>(cpu, POOL, 1024);
        for (uint32_t n = 1024; n < 4096; ++n)
            game::guest_store<uint16_t>(cpu, POOL + 4 * n, uint16_t(n + 1 < 4096 ? n + 1 : 0));
        const auto tile = [](uint32_t x, uint32_t y) { return y * 32 + x; };
        // Each tile has four wall bytes, one per side: 0 faces x + 1, 1 faces y + 1, 2 faces x - 1
        // and 3 faces y - 1.
        const auto wall = [&](uint32_t t, uint32_t side, uint8_t type) {
            scene.mem(WALLS + 4 * t)[side] = type;
        };
        for (uint32_t i = 0; i < 32; ++i)
            for (uint32_t t : {tile(i, 0), tile(i, 31), tile(0, i), tile(31, i)})
                std::memset(scene.mem(WALLS + 4 * t), 0xFF, 4);
        // The visible walls belong to the open tiles, not to the solid border: tile (1, i) has its
        // wall on side 2, towards x = 0. Surface type 3 is laid in all 900 inner tiles, those
        // under the pillars included.
        for (uint32_t i = 1; i < 31; ++i) {
            wall(tile(1, i), 2, 1);
            wall(tile(30, i), 0, 1);
            wall(tile(i, 1), 3, 2);
            wall(tile(i, 30), 1, 2);
            for (uint32_t j = 1; j < 31; ++j)
                scene.mem(BASES)[tile(i, j)] = 3;
        }
        // A pillar is a solid tile whose four neighbours each get a wall on the side that faces
        // it. Index steps of 1 and 32 move by one column and one row, which stays inside the level
        // because no pillar touches the border.
        for (uint32_t p : {tile(27, 25), tile(25, 28), tile(22, 22)}) {
            std::memset(scene.mem(WALLS + 4 * p), 0xFF, 4);
            wall(p - 1, 0, 2);
            wall(p + 1, 2, 1);
            wall(p - 32, 1, 1);
            wall(p + 32, 3, 2);
        }
        // Type 1 uses the raw bitmap, type 2 the packed one and type 3 the flat texture; these are
        // the numbers written into the wall and base maps above.
        s.set(im::TYPE_FLAGS, 1, 0);
        s.set(im::TYPE_SHAPE, 1, int16_t(RAW_SHAPE));
        s.set(im::TYPE_FLAGS, 2, int32_t(0x40000000 | 0x00080000));
        s.set(im::TYPE_SHAPE, 2, int16_t(PACKED_SHAPE));
        s.set(im::TYPE_FLAGS, 3, 0);
        s.set(im::TYPE_SHAPE, 3, int16_t(FLAT_SHAPE));

        s.set(im::VIRTUAL_TABLE, VT);
        s.set(im::CLOSING_CALLS_OFF, 1);
        s.set(im::VIEWREC_ACTIVE, 0, 1);
        s.set(im::VIEWREC_FRAMEBUFFER, 0, int32_t(GAME_FB - SELF));
        s.set(im::VIEWREC_WIDTH, 0, 640);
        s.set(im::VIEWREC_HEIGHT, 0, 480);
        s.set(im::VIEWREC_CAMERA_OBJECT, 0, CAMERA_OBJECT);
        s.set(im::MAIN_VIEW, -1);
        s.set(im::BACKGROUND_MODE, 1);
        s.set(im::OBJECT_X, CAMERA_OBJECT, 0x184D00);
        s.set(im::OBJECT_Y, CAMERA_OBJECT, 0x16B300);
        s.set(im::OBJECT_Z, CAMERA_OBJECT, 0x8000);
        s.set(im::OBJECT_ANGLE, CAMERA_OBJECT, 0x1234);
        for (uint32_t c = 0; c < 640; ++c) {
            // The angle through the middle of each column, in 65536ths of a turn, positive to the
            // left. Column 0 gives 8184, columns 319 and 320 give 16 and -16, and column 639 gives
            // -8184.
            const double a =
                std::atan((320.0 - c - 0.5) / 320.0) * 65536.0 / (2 * std::numbers::pi);
            s.set(im::VIEW_RAY_ANGLES, c, int16_t(std::lround(a)));
        }
        // Drops the width the rasteriser runs left behind, which would otherwise carry over into
        // the frame driver.
        game::render_context() = {};
    }

    void render(uint64_t resolution, uint64_t budget)
    {
        m.resolution_index = resolution;
        m.pixel_budget = budget;
        // Sets up the registers and stack as a guest call would leave them. This is repeated for
        // each frame, so that a frame does not depend on where the previous one left ESP, EAX or
        // EDX.
        cpu.regs[x86::ESP] = STACK;
        game::guest_store<uint32_t>(cpu, STACK, STUBS);
        cpu.regs[x86::EAX] = SELF;
        cpu.regs[x86::EDX] = 0;
        x86::StepResult out;
        game::Image1::Render(out, m, cpu);
        if (!out.is_continue()) {
            std::fprintf(stderr, "renderbench: the frame stopped\n");
            std::exit(1);
        }
    }

    // Repeats the pass with the resolution and budget the last render() stored in `m`, so it has
    // to follow a render() with the wanted settings.
    void pass_alone()
    {
        x86::StepResult out;
        im::high_resolution_pass(out, m, scene.o());
    }
};

struct Times {
    double wall = 0, cpu = 0; // medians, milliseconds
};

// `frames` must be at least 1, or the medians would index empty vectors. With an even count the
// upper middle value is taken: the 26th smallest of 50. The two lists are sorted separately, so
// both medians need not come from the same call.
template <typename F> Times median_ms(F&& f, int frames)
{
    std::vector<double> wall, cpu;
    for (int i = 0; i < frames; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::clock_t c0 = std::clock();
        f();
        const std::clock_t c1 = std::clock();
        wall.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
        cpu.push_back(1000.0 * double(c1 - c0) / CLOCKS_PER_SEC);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

} // namespace

int main(int argc, char** argv)
{
    int frames = 50;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            // Text that is not a number, zero and negative counts all become 1, which keeps
            // median_ms() within its precondition.
            frames = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: renderbench [--frames N]\n");
            return 2;
        }
    }
    // Static storage lets the lambdas below use the scene without capturing it.
    static Scene scene;
    scene.build();
    std::printf("%-10s %-5s %10s %8s %8s %8s %8s\n", "size", "time", "background", "flats", "walls",
                "props", "scene");
    for (const auto& [w, h] : {
             std::pair{640,  480 },
             std::pair{1920, 1080}
    }) {
        scene.set_resolution(w, h);
        const Times bg = median_ms([] { scene.background(); }, frames);
        const Times fl = median_ms([] { scene.flats(); }, frames);
        const Times wa = median_ms([] { scene.walls(); }, frames);
        const Times pr = median_ms([] { scene.props(); }, frames);
        // The whole scene is timed in its own runs, back to front, so its median need not equal
        // the sum of the four before it.
        const Times all = median_ms(
            [] {
                scene.background();
                scene.flats();
                scene.walls();
                scene.props();
            },
            frames);
        char size[16];
        std::snprintf(size, sizeof size, "%dx%d", w, h);
        std::printf("%-10s %-5s %10.3f %8.3f %8.3f %8.3f %8.3f\n", size, "wall", bg.wall, fl.wall,
                    wa.wall, pr.wall, all.wall);
        std::printf("%-10s %-5s %10.3f %8.3f %8.3f %8.3f %8.3f\n", size, "cpu", bg.cpu, fl.cpu,
                    wa.cpu, pr.cpu, all.cpu);
    }

    // A second guest memory with its own Scene. It is built after the rasteriser runs because its
    // build() resets the shared render context.
    static Frame frame;
    frame.build();
    std::printf("\n%-28s %10s %10s %8s\n", "frame driver", "frame", "pass", "drawn");
    struct Run {
        const char* name;
        uint64_t resolution, budget;
    } const runs[] = {
        {"640x480 (no pass)",        0, 921600     },
        {"1920x1080, budget 921600", 7, 921600     },
        {"1920x1080, full size",     7, 1920 * 1080},
    };
    // Index 0 has no separate pass to time. A budget of 921600 equals 1280 * 720 pixels, less than
    // half of the 2073600 in a full 1920x1080 picture.
    for (const Run& r : runs) {
        // The frame time includes the pass; the pass column then shows that part by itself and is
        // not to be added.
        const double all = median_ms([&] { frame.render(r.resolution, r.budget); }, frames).wall;
        double pass = 0;
        if (r.resolution != 0) {
            // The pass is called here without Render around it, so the view is chosen by hand: 0,
            // the one record build() filled in.
            frame.m.current_view = 0;
            pass = median_ms([] { frame.pass_alone(); }, frames).wall;
        }
        // The share of the picture drawn: the game's, or the pass's when there is one.
        const uint8_t* px = frame.scene.mem(GAME_FB);
        size_t n = 640 * 480;
        if (r.resolution != 0) {
            px = frame.m.native_back.data();
            n = frame.m.native_back.size();
        }
        // A pixel counts as drawn when it is not 0. With 30720 zeros among 640 * 480 = 307200
        // pixels the result is 90%.
        const double drawn = double(n - size_t(std::count(px, px + n, uint8_t(0)))) / double(n);
        std::printf("%-28s %10.3f %10.3f %7.0f%%\n", r.name, all, pass, 100.0 * drawn);
    }
    return 0;
}
