// The MIDI port on FluidSynth: a General MIDI synthesiser with the distribution's default
// soundfont, played through FluidSynth's SDL2 audio driver.
#pragma once

#include <memory>

#include "platform/midi_out_port.h"

namespace platform {

// A running synthesiser, or null when SDL audio, the soundfont or the audio driver is missing.
std::unique_ptr<MidiOutPort> open_fluidsynth_midi_out();

} // namespace platform
