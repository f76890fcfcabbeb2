// qv-label: sound
// The FluidSynth MIDI port on SDL's dummy audio driver: it opens with the distribution's GM
// soundfont, takes every kind of short message (out-of-range data bytes included), resets and
// closes cleanly, and serves as the Windows MIDI music output.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fluidsynth_midi.h"
#include "sound/music_select.h"
#include "tests/support/recording_midi.h"

namespace {

using qvtest::midi;

class FluidSynthPort : public testing::Test {
  protected:
    void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 1); }
};

TEST_F(FluidSynthPort, PlaysANoteAndClosesCleanly)
{
    std::unique_ptr<platform::MidiOutPort> port = platform::open_fluidsynth_midi_out();
    ASSERT_TRUE(port)
        << "FluidSynth needs its SDL2 driver and the GM soundfont (scripts/install-deps)";
    port->short_msg(midi(0xC0, 0));
    port->short_msg(midi(0xB0, 7, 100));
    port->short_msg(midi(0x90, 60, 100));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    port->short_msg(midi(0x90, 60, 0));
    for (uint32_t m : {midi(0x80, 61, 10), midi(0xA0, 60, 5), midi(0xD0, 30), midi(0xE0, 0, 0x40),
                       midi(0xE5, 0x7F, 0x7F), midi(0x99, 0xFF, 0xFF), midi(0xBF, 0xC8, 0xFF),
                       midi(0xF8), midi(0xFF), 0xFFFFFFFFu})
        port->short_msg(m);
    port->reset();
    port->close();
    port->short_msg(midi(0x90, 60, 100)); // nothing after the close
    port->reset();
    port->close();
}

TEST_F(FluidSynthPort, OpensAgainAfterAClose)
{
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        std::unique_ptr<platform::MidiOutPort> port = platform::open_fluidsynth_midi_out();
        ASSERT_TRUE(port);
        port->short_msg(midi(0x90, 64, 90));
    } // destroyed open: closes itself
}

TEST_F(FluidSynthPort, IsTheHostsWindowsMidi)
{
    game::Result<game::MusicOutput> out = game::open_windows_midi(game::host_music_openers());
    ASSERT_TRUE(out);
    EXPECT_EQ(out.value().kind, game::MusicKind::WindowsMidi);
    const uint8_t note[3] = {0x90, 67, 80};
    out.value().send(note, 3);
    out.value().release();
}

} // namespace
