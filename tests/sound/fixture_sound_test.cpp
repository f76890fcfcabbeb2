// qv-label: sound
// The synthetic game's sound through the real path: booted from the fixture root and run by the
// budgeted run loop as a headless run is, it starts its sound system (the 40 Hz timer) and a
// looping sample full left; with an output open, the queue then holds the newest 0.15 s of that
// sample, byte by byte four frames each, at 0.8 of full scale on the left and silence on the right.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "machine/boot.h"
#include "machine/machine_time.h"
#include "shell/launch_options.h"
#include "tests/support/boot_fixture.h"
#include "tests/support/recording_midi.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t R_SAMPLE = 0x60002C;
constexpr uint32_t R_SOUND_TICKS = 0x600030;
constexpr uint32_t R_SONG = 0x600034;
const uint8_t FIXTURE_SAMPLE[8] = {0, 64, 128, 192, 255, 192, 128, 64};

game::Vm boot_fixture(const qvtest::TempDir& root)
{
    fs::copy(fs::path(QV_BINARY_DIR) / "tests" / "fixture-root" / "iso", root.path() / "iso",
             fs::copy_options::recursive);
    game::LaunchOptions o;
    o.root = root.path();
    o.headless = true;
    auto booted = game::try_boot(o, qvtest::env_table({}));
    EXPECT_TRUE(booted.ok()) << booted.error();
    return std::move(booted.value());
}

TEST(FixtureSound, LoadedSongReachesTheMidiPort)
{
    qvtest::TempDir root;
    game::Vm vm = boot_fixture(root);
    const auto log = std::make_shared<qvtest::MidiLog>();
    vm.machine.audio.music = qvtest::recording_midi_output(log);
    while (vm.machine.clock < 1.5) {
        const x86::StepResult r = game::run_slice(vm);
        ASSERT_TRUE(r.is_continue()) << x86::stop_reason_text(r);
    }
    EXPECT_EQ(x86::read_u32(vm.cpu, R_SONG), 0u) << "the song parsed";
    ASSERT_TRUE(vm.machine.audio.song);
    // First the master volume as controller 7 (100 at full master volume) on every channel but
    // the drums; at the first tick, one second in, the track's program change and note on its
    // channel 2.
    std::vector<uint32_t> want;
    for (uint8_t ch = 0; ch < 16; ++ch)
        if (ch != 9)
            want.push_back(qvtest::midi(static_cast<uint8_t>(0xB0 | ch), 7, 100));
    want.push_back(qvtest::midi(0xC2, 5));
    want.push_back(qvtest::midi(0x92, 60, 100));
    EXPECT_EQ(log->calls, want);
}

TEST(FixtureSound, LoopingSampleFillsTheQueue)
{
    qvtest::TempDir root;
    game::Vm vm = boot_fixture(root);
    vm.machine.audio.active = true; // as if an output stream were open

    while (vm.machine.clock < 1.0) {
        const x86::StepResult r = game::run_slice(vm);
        ASSERT_TRUE(r.is_continue()) << x86::stop_reason_text(r);
    }
    EXPECT_EQ(x86::read_u32(vm.cpu, R_SAMPLE), 0u) << "channel 0";
    const uint32_t ticks = x86::read_u32(vm.cpu, R_SOUND_TICKS);
    EXPECT_GE(ticks, 38u);
    EXPECT_LE(ticks, 41u);

    const game::Audio& a = vm.machine.audio;
    ASSERT_FALSE(a.voices[0].is_free());
    const std::vector<float> q(a.queue->samples.begin(), a.queue->samples.end());
    ASSERT_EQ(q.size(), 13230u) << "capped at 0.15 s of 44100 Hz stereo";
    // The loop's phase at the queue's front is whatever the run left; one of the 32 fits all.
    const auto value = [](uint64_t frame) {
        return (static_cast<float>(FIXTURE_SAMPLE[(frame / 4) % 8]) - 128.0f) * 0.0078125f * 0.8f;
    };
    bool matched = false;
    for (uint64_t phase = 0; phase < 32 && !matched; ++phase) {
        matched = true;
        for (size_t f = 0; f < q.size() / 2 && matched; ++f)
            matched = q[2 * f] == value(phase + f) && q[2 * f + 1] == 0.0f;
    }
    EXPECT_TRUE(matched) << "front frames: " << q[0] << " " << q[2] << " " << q[4] << " " << q[6];
}

} // namespace
