// qv-label: machine
// A default Machine and Vm carry the initial values boot starts from.
#include <type_traits>

#include <gtest/gtest.h>

#include "machine/machine.h"
#include "machine/vm.h"

namespace {

TEST(MachineRecord, SoundStateStartsSilent)
{
    game::Machine m;
    EXPECT_EQ(m.audio.music.kind, game::MusicKind::None);
    EXPECT_TRUE(m.audio.music.is_none_or_midi());
    // The size is asserted first, because the loop below would pass without testing anything on an
    // empty voice table.
    ASSERT_EQ(m.audio.voices.size(), 32u);
    for (const auto& v : m.audio.voices)
        EXPECT_TRUE(v.is_free());
    EXPECT_FALSE(m.audio.song.has_value());
    EXPECT_EQ(m.audio.output_rate, 44100.0);
    EXPECT_EQ(m.audio.sample_master_volume, 0.8f);
    EXPECT_EQ(m.audio.midi_master_volume, 1.0f);
    EXPECT_TRUE(m.audio.scratch.empty());
    // ASSERT ends the test here on a null pointer, so the next line never dereferences one; the
    // underrun counter below is guarded the same way.
    ASSERT_TRUE(m.audio.queue);
    EXPECT_TRUE(m.audio.queue->samples.empty());
    ASSERT_TRUE(m.audio.underruns);
    EXPECT_EQ(m.audio.underruns->load(), 0u);
    EXPECT_EQ(m.audio.frame_carry, 0.0);
    EXPECT_EQ(m.audio.flag, 1);
    EXPECT_FALSE(m.audio.active);

    // Two machines never share a queue.
    game::Machine other;
    // The addresses are compared, not the contents: both queues start empty, so comparing their
    // samples could not tell a shared queue from two separate ones.
    EXPECT_NE(m.audio.queue.get(), other.audio.queue.get());
}

TEST(MachineRecord, VideoAndMouseStartInTextMode)
{
    game::Machine m;
    EXPECT_EQ(m.vga.vram.size(), 4u * 1024 * 1024);
    EXPECT_EQ(m.vga.bank, 0u);
    EXPECT_EQ(m.vga.width, 320u);
    EXPECT_EQ(m.vga.height, 200u);
    EXPECT_EQ(m.vga.line_bytes, 320u);
    EXPECT_EQ(m.vga.display_start, 0u);
    // Mode 3 is the standard VGA text mode, although width, height and line_bytes already hold the
    // values of a 320 x 200 picture.
    EXPECT_EQ(m.vga.mode, 3);
    EXPECT_FALSE(m.vga.unchained);
    EXPECT_FALSE(m.vga.retrace);
    // The OR of the three components is 0 only when each one is 0, so every palette entry must
    // start black.
    for (const auto& e : m.vga.dac)
        EXPECT_EQ(e[0] | e[1] | e[2], 0);
    EXPECT_EQ(m.mouse.x, 320);
    EXPECT_EQ(m.mouse.y, 240);
    EXPECT_EQ(m.mouse.x_max, 639);
    EXPECT_EQ(m.mouse.y_max, 479);
    EXPECT_EQ(m.mouse.buttons, 0);
}

TEST(MachineRecord, PresentationAndSettingsDefaults)
{
    game::Machine m;
    // 307200 is 640 x 480. Both masks have their full size from the start, while native_front
    // starts empty.
    EXPECT_EQ(m.native_front_mask.size(), 307200u);
    EXPECT_EQ(m.native_back_mask.size(), 307200u);
    EXPECT_TRUE(m.native_front.empty());
    EXPECT_FALSE(m.melt_capture.has_value());
    EXPECT_FALSE(m.frozen_frame.has_value());
    EXPECT_EQ(m.resolution_index, 3u);
    EXPECT_EQ(m.pointer_x, 320);
    EXPECT_EQ(m.pointer_y, 240);
    EXPECT_EQ(m.pixel_budget, 921600u);
    EXPECT_FALSE(m.pixel_budget_fixed);
    EXPECT_EQ(m.look_speed, 1.0f);
    EXPECT_EQ(m.stick_deadzone, 0.18f);
    for (uint32_t t : m.trampolines)
        EXPECT_EQ(t, 0u);
    EXPECT_FALSE(m.fullscreen || m.vsync || m.renderer_vulkan || m.music_sc55 || m.invert_y);
    EXPECT_EQ(m.pad.connected, 0);
}

TEST(MachineRecord, DosAndHardwareDefaults)
{
    game::Machine m;
    EXPECT_TRUE(m.hooks.empty());
    EXPECT_TRUE(m.timer_events.empty());
    EXPECT_TRUE(m.scancodes.empty());
    EXPECT_TRUE(m.bios_keys.empty());
    EXPECT_FALSE(m.exec_request.has_value());
    EXPECT_FALSE(m.verify.has_value());
    EXPECT_EQ(m.exit_requested, 0u);
    EXPECT_EQ(m.clock, 0.0);
    EXPECT_EQ(m.pit_phase, 0.0);
    EXPECT_EQ(m.dta, 0x2080u);
    EXPECT_EQ(m.dos_alloc_top, 0x10000u);
    EXPECT_EQ(m.guest_alloc_top, 0x800000u);
    // 0x10000 is the full 16-bit count, which gives the slowest PIT rate: 1193182 / 65536, about
    // 18.2 ticks per second.
    EXPECT_EQ(m.pit_reload, 0x10000u);
    EXPECT_FALSE(m.pit_low_written);
    EXPECT_FALSE(m.pit_programmed);
    EXPECT_TRUE(m.diagnostics);
    EXPECT_FALSE(m.trace_irq);
    EXPECT_FALSE(m.trace_ints);
    EXPECT_EQ(m.pic_mask | m.pic_in_service | m.pit_mode | m.kbd_data, 0);
    for (uint32_t n = 0; n < 256; ++n) {
        SCOPED_TRACE(n);
        // Both tables lead to the same stub, eight bytes apart per vector. For n = 0x21 the
        // protected-mode offset is 0xF0000 + 0x108 = 0xF0108; the real-mode entry holds segment
        // 0xF000 and offset 0x108, which is the same linear address.
        EXPECT_EQ(m.pm_vectors[n].selector, 0x08);
        EXPECT_EQ(m.pm_vectors[n].offset, 0xF0000u + 8 * n);
        EXPECT_EQ(m.rm_vectors[n], 0xF0000000u | (8 * n));
    }
    EXPECT_EQ(m.pm_vectors[0x21].offset, 0xF0108u);
}

TEST(MachineRecord, FileTableStartsFree)
{
    game::Machine m;
    ASSERT_EQ(m.files.size(), 64u);
    for (const auto& f : m.files)
        EXPECT_FALSE(f.has_value());
    EXPECT_TRUE(m.find_results.empty());
    EXPECT_EQ(m.find_cursor, 0u);
}

// The Vm is handed to its owner by value.
static_assert(std::is_move_constructible_v<game::Vm>);
// Both traits are checked at compile time and also accept a type that can only be copied.
static_assert(std::is_move_assignable_v<game::Vm>);

TEST(VmRecord, Defaults)
{
    game::Vm vm;
    EXPECT_EQ(vm.count_enabled, 0u);
    EXPECT_EQ(vm.count_hits, 0u);
    EXPECT_TRUE(vm.watch.empty());
    EXPECT_EQ(vm.scene_forced, 0u);
    EXPECT_EQ(vm.vehicle_forced, 0u);
    EXPECT_FALSE(vm.last_instant.has_value());
    EXPECT_EQ(vm.ips, 60000000.0);
    EXPECT_FALSE(vm.profile.has_value());
    EXPECT_EQ(vm.profile_start, 0.0);
    EXPECT_FALSE(vm.trace);
    // Only the new object is read after the move, since the old one may be left in an unspecified
    // state.
    game::Vm moved = std::move(vm);
    EXPECT_EQ(moved.machine.guest_alloc_top, 0x800000u);
    EXPECT_EQ(moved.cpu.descriptors.size(), 8192u);
}

} // namespace
