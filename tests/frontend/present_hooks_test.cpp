// qv-label: frontend
// The presentation hooks called through their traps on the guest bench, with the game's screen
// (the object at 0x49E5DC), its colour maps and overlay rectangles laid out in guest memory:
// a menu frame recorded into the mask with its shaded box mirrored on the native picture, the
// HUD's writes as the mask, the tint, and the publish with its rectangles.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/present_hooks.h"
#include "machine/hooks.h"
#include "native/mod.h"
#include "tests/support/guest_bench.h"
#include "tests/support/hook_call.h"

namespace {

using namespace game;

constexpr uint32_t OBJ = PRESENT_SCREEN;
constexpr uint32_t MAP_UP = 0x300100;   // v -> v + 100
constexpr uint32_t MAP_XOR = 0x300200;  // v -> v ^ 0x80
constexpr uint32_t STUBS = 0x402000;    // RET, the routines behind the trampolines
constexpr uint32_t HUD_STUB = 0x402100; // writes object + 10 and object + 1283, then RET

const HookRow& row(const char* name)
{
    for (const HookRow& r : HOOK_TABLE)
        if (std::string_view(r.name) == name)
            return r;
    ADD_FAILURE() << name;
    return HOOK_TABLE[0];
}

struct Code {
    std::vector<uint8_t> b;
    uint32_t base = qvtest::BENCH_CODE_BASE;
    void op(std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); }
    void imm(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    }
    void mov(uint8_t reg, uint32_t v) { op({uint8_t(0xB8 + reg)}), imm(v); }
    void push(uint32_t v) { op({0x68}), imm(v); }
    void call(uint32_t target)
    {
        op({0xE8});
        imm(target - (base + uint32_t(b.size()) + 4));
    }
    void store_byte(uint32_t addr, uint8_t v) { op({0xC6, 0x05}), imm(addr), op({v}); }
};

struct Hooks : ::testing::Test {
    qvtest::GuestBench bench;
    Machine& m = bench.machine;
    x86::Cpu& cpu = bench.cpu;

    void SetUp() override
    {
        for (uint32_t v = 0; v < 256; ++v) {
            x86::write_u8(cpu, MAP_UP + v, uint8_t(v + 100));
            x86::write_u8(cpu, MAP_XOR + v, uint8_t(v ^ 0x80));
        }
        x86::write_u32(cpu, OBJ + SHADE_MAPS + 4, MAP_UP);  // shade 1
        x86::write_u32(cpu, OBJ + COLOUR_MAPS + 8, MAP_XOR); // colour map 2
        x86::write_u8(cpu, STUBS, 0xC3);
        const uint8_t hud[] = {0xC6, 0x40, 0x0A, 0x09,                         // mov [eax+10], 9
                               0xC6, 0x80, 0x03, 0x05, 0x00, 0x00, 0x09, 0xC3}; // [eax+1283]; ret
        x86::write_bytes(cpu, HUD_STUB, hud, sizeof hud);
        m.trampolines[TRAMP_MENU_RENDER] = STUBS;
        m.trampolines[TRAMP_NATIVE_PRESENT] = STUBS;
        m.trampolines[TRAMP_NATIVE_HUD] = HUD_STUB;
        for (const char* name : {"Image1::MenuRender", "Video::NativePresent",
                                 "Tarn::ShadeMenuBox", "Image1::NativeTint"}) {
            const HookRow& r = row(name);
            register_hook(m, cpu, r.link, r.name, r.reg_args, r.returns_eax, r.native);
        }
        m.menu_render_return_trap = alloc_return_trap(m, "menu");
        m.publish_return_trap = alloc_return_trap(m, "publish");
        const HookRow& overlay = row("Image1::MenuOverlay");
        force_register_hook(m, cpu, m.menu_render_return_trap - x86::LINK_BASE, overlay.name, 0,
                            false, overlay.native);
        const HookRow& publish = row("Video::NativePublish");
        force_register_hook(m, cpu, m.publish_return_trap - x86::LINK_BASE, publish.name, 0,
                            false, publish.native);
        m.resolution_index = 3; // 1280x720
    }

    void native_layer(uint64_t w, uint64_t h, uint8_t fill)
    {
        m.native_back.assign(w * h, fill);
        m.native_back_width = w;
        m.native_back_height = h;
        m.native_back_rect = NativeRect{0, 0, w, h};
        m.native_scene_rendered = true;
    }

    void run(Code& c)
    {
        c.op({0xF4});
        bench.load(c.b);
        const x86::StepResult r = bench.run();
        ASSERT_TRUE(r.is(x86::StopReason::Halt)) << r.message;
    }

    uint8_t front(uint64_t x, uint64_t y) const { return m.native_front[y * 1280 + x]; }
};

TEST_F(Hooks, MenuFrameMasksTheGamesDrawingAndMirrorsTheShadedBox)
{
    native_layer(1280, 720, 10);
    x86::write_u32(cpu, GAME_VIEW_STATE, 0xFFFFFFFF); // the game draws a menu
    x86::write_u8(cpu, OBJ + 640 * 50 + 100, 20);
    Code c;
    c.mov(0, OBJ);
    c.call(x86::LINK_BASE + 0x65D34); // the render entry; the overlay recording starts after it
    c.store_byte(OBJ + 5, 7);         // the menu's own drawing
    c.push(1);                        // shade 1
    c.push(59);                       // y1
    c.mov(0, OBJ);
    c.mov(2, 100); // EDX x0
    c.mov(3, 50);  // EBX y0
    c.mov(1, 109); // ECX x1
    c.call(x86::LINK_BASE + 0x4E2BC);
    c.call(x86::LINK_BASE + 0x6B3F0); // present
    run(c);

    EXPECT_EQ(m.frame_counter, 1u);
    EXPECT_TRUE(m.native_layer_active);
    EXPECT_FALSE(m.native_scene_rendered);
    EXPECT_FALSE(m.menu_overlay_active);
    EXPECT_EQ(cpu.journal_on, 0);
    EXPECT_TRUE(cpu.journal.empty());
    EXPECT_EQ(x86::read_u8(cpu, OBJ + 640 * 50 + 100), 120); // shaded on the game's screen
    EXPECT_EQ(x86::read_u8(cpu, OBJ + 640 * 59 + 109), 100);
    ASSERT_EQ(m.native_front_mask.size(), 640u * 480u);
    EXPECT_EQ(m.native_front_mask[5], 1);
    EXPECT_EQ(m.native_front_mask[640 * 50 + 100], 0); // the box lets the native picture show
    EXPECT_EQ(m.native_front_mask[640 * 59 + 109], 0);
    EXPECT_EQ(m.native_front_mask[6], 0);
    // 640x480 on 1280x720: 960x720 at x 160. Columns 160 + ceil(960 x 100 / 640) = 310 up to
    // 160 + ceil(960 x 110 / 640) = 325, rows ceil(720 x 50 / 480) = 75 up to 90.
    ASSERT_EQ(m.native_front.size(), 1280u * 720u);
    EXPECT_EQ(front(310, 75), 110);
    EXPECT_EQ(front(324, 89), 110);
    EXPECT_EQ(front(309, 75), 10);
    EXPECT_EQ(front(325, 75), 10);
    EXPECT_EQ(front(310, 74), 10);
    EXPECT_EQ(front(310, 90), 10);
    EXPECT_EQ(m.native_front_width, 1280u);
}

TEST_F(Hooks, ShadedBoxWithoutPlacementAreaLeavesTheNativePicture)
{
    native_layer(1280, 720, 10);
    m.native_back_rect.width = 0; // nothing to divide by: nothing shaded
    m.menu_overlay_active = true;
    const auto r = qvtest::call_hook(bench, "Tarn::ShadeMenuBox", {OBJ, 5, 5, 4}, {4, 1});
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(x86::read_u8(cpu, OBJ + 640 * 5 + 5), 100); // end before start: one pass
    EXPECT_EQ(x86::read_u8(cpu, OBJ + 640 * 5 + 6), 0);
    EXPECT_EQ(x86::read_u8(cpu, OBJ + 640 * 6 + 5), 0);
    for (const uint8_t b : m.native_back)
        ASSERT_EQ(b, 10);
}

TEST_F(Hooks, HudWritesBecomeTheMaskAndTheOldJournalReturns)
{
    const HookRow& hud = row("Tarn::NativeHud");
    register_hook(m, cpu, hud.link, hud.name, hud.reg_args, hud.returns_eax, hud.native);
    struct Case {
        const char* name;
        uint64_t resolution;
        uint8_t journal_on;
        bool recorded;
    } cases[] = {
        {"recorded at 1280x720", 3, 0, true},
        {"640x480 records nothing", 0, 0, false},
        {"an enclosing recording runs it unrecorded", 3, 1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        m.resolution_index = k.resolution;
        std::fill(m.native_back_mask.begin(), m.native_back_mask.end(), 0);
        m.native_back_mask[7] = 1;
        cpu.journal = {x86::JournalEntry{0x1234, 5}};
        cpu.journal_on = k.journal_on;
        x86::write_u32(cpu, OBJ + HUD_VIEW_INDEX, 0xFFFFFFFF); // -1 counts as view 0
        const auto r = qvtest::call_hook(bench, "Tarn::NativeHud", {OBJ, 0, 0});
        EXPECT_TRUE(r.returned);
        EXPECT_EQ(x86::read_u8(cpu, OBJ + 10), 9);
        EXPECT_EQ(x86::read_u8(cpu, OBJ + 1283), 9);
        EXPECT_EQ(m.native_back_mask[10], k.recorded ? 1 : 0);
        EXPECT_EQ(m.native_back_mask[1283], k.recorded ? 1 : 0);
        EXPECT_EQ(m.native_back_mask[7], k.recorded ? 0 : 1);
        EXPECT_FALSE(m.overlay_capture_on);
        EXPECT_EQ(cpu.journal_on, k.journal_on);
        ASSERT_FALSE(cpu.journal.empty());
        EXPECT_EQ(cpu.journal[0].addr, 0x1234u);
        x86::write_u8(cpu, OBJ + 10, 0);
        x86::write_u8(cpu, OBJ + 1283, 0);
        cpu.journal_on = 0;
        cpu.journal.clear();
    }
}

TEST_F(Hooks, TintChangesTheViewRowsAndMirrorsThemNatively)
{
    x86::write_u32(cpu, OBJ + VIEW_FRAMEBUFFER, 640 * 10); // the view starts at row 10
    x86::write_u32(cpu, OBJ + VIEW_WIDTH, 320);
    x86::write_u32(cpu, OBJ + VIEW_HEIGHT, 200);
    native_layer(640, 400, 1);
    m.overlay_capture_on = true;
    cpu.journal_on = 1;
    // Map 2, columns 4..7, y 3..5: two rows from the view's first row.
    const auto r = qvtest::call_hook(bench, "Image1::NativeTint", {OBJ, 2, 4, 3}, {8, 5});
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(x86::read_u8(cpu, OBJ + 640 * 10 + 4), 0x80);
    EXPECT_EQ(x86::read_u8(cpu, OBJ + 640 * 11 + 7), 0x80);
    EXPECT_EQ(x86::read_u8(cpu, OBJ + 640 * 10 + 8), 0);
    EXPECT_EQ(x86::read_u8(cpu, OBJ + 640 * 12 + 4), 0);
    for (const x86::JournalEntry& e : cpu.journal) // the tint is left out of the mask
        ASSERT_FALSE(e.addr >= OBJ && e.addr < OBJ + 640 * 480) << std::hex << e.addr;
    // Native: rows 0 .. 2 x 400 / 200 - 1, columns 4 x 640 / 320 = 8 up to 16.
    EXPECT_EQ(m.native_back[0 * 640 + 8], 0x81);
    EXPECT_EQ(m.native_back[3 * 640 + 15], 0x81);
    EXPECT_EQ(m.native_back[4 * 640 + 8], 1);
    EXPECT_EQ(m.native_back[0 * 640 + 16], 1);
    EXPECT_EQ(m.native_back[0 * 640 + 7], 1);
    cpu.journal_on = 0;
}

TEST_F(Hooks, PublishMarksTheOverlayRectanglesAndCountsFrames)
{
    native_layer(1280, 720, 3);
    x86::write_u32(cpu, GAME_VIEW_STATE, 2);
    x86::write_u32(cpu, OVERLAY_RECT_1, 1);
    x86::write_u32(cpu, OVERLAY_RECT_1 + 4, 600); // x
    x86::write_u32(cpu, OVERLAY_RECT_1 + 8, 470); // y
    x86::write_u32(cpu, OVERLAY_RECT_1 + 16, 100);
    x86::write_u32(cpu, OVERLAY_RECT_1 + 20, 100);
    x86::write_u32(cpu, OVERLAY_RECT_2, 0); // not shown
    x86::write_u32(cpu, OVERLAY_RECT_2 + 16, 5);
    x86::write_u32(cpu, OVERLAY_RECT_2 + 20, 5);
    Code c;
    c.call(x86::LINK_BASE + 0x6B3F0);
    c.call(x86::LINK_BASE + 0x6B3F0); // no scene this time: nothing published
    run(c);
    EXPECT_EQ(m.frame_counter, 2u);
    EXPECT_FALSE(m.native_layer_active);
    EXPECT_EQ(m.native_front.size(), 1280u * 720u);
    const auto& mask = m.native_front_mask;
    EXPECT_EQ(mask[470 * 640 + 600], 1);
    EXPECT_EQ(mask[479 * 640 + 639], 1);
    EXPECT_EQ(mask[470 * 640 + 599], 0);
    EXPECT_EQ(mask[469 * 640 + 600], 0);
    EXPECT_EQ(mask[0], 0);
}

TEST_F(Hooks, PresentFromTheMeltLoopTakesTheMeltOffsets)
{
    m.melt_capture = MeltCapture{};
    m.resolution_index = 0;
    // The melt loop's call: return address 0x41554A, then its 640 offsets on the stack.
    const uint32_t esp = qvtest::BENCH_STACK_TOP - 4 - 1280;
    x86::write_u32(cpu, esp, MELT_LOOP_RETURN);
    for (uint32_t i = 0; i < 640; ++i)
        x86::write_u16(cpu, esp + 4 + 2 * i, uint16_t(i * 3));
    x86::write_u8(cpu, MELT_LOOP_RETURN, 0xF4);
    cpu.regs[x86::ESP] = esp;
    bench.load({0x90}, qvtest::BENCH_CODE_BASE);
    cpu.eip = x86::LINK_BASE + 0x6B3F0;
    const x86::StepResult r = bench.run();
    EXPECT_TRUE(r.is(x86::StopReason::Halt));
    EXPECT_EQ(cpu.eip, MELT_LOOP_RETURN + 1);
    EXPECT_EQ(m.melt_offsets[0], 0);
    EXPECT_EQ(m.melt_offsets[639], 639 * 3);
    EXPECT_TRUE(m.melt_capture.has_value()); // a publish from the melt loop keeps the capture
    EXPECT_TRUE(m.native_layer_active);
    EXPECT_EQ(m.frame_counter, 1u);
}

} // namespace
