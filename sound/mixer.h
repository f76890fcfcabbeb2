// The sample mixer: one 8-bit voice added into a chunk of interleaved stereo floats at the output
// rate, moving the voice on and freeing it at its end.
#pragma once

#include <cstdint>

#include "sound/sample_voice.h"

namespace game {

// Adds `frames` frames of `voice` into `chunk` (2 x frames floats). A free voice adds nothing. A
// voice whose position, rate or gains could never have come from the hooks (NaN, negative or
// infinite) is dropped or clamped here, so such values never reach the output.
void mix_voice(SampleVoice& voice, float* chunk, uint32_t frames, double output_rate,
               float master_volume);

} // namespace game
