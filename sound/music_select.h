// The music output selection: bringing the running music output in line with the MUSIC OUTPUT
// setting (with the song moved over to the new output), and the openers it uses, which tests
// replace with fakes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "machine/result.h"
#include "machine/vm.h"
#include "sc55_glue/sc55_glue.h"
#include "sound/audio_queue.h"
#include "sound/music_output.h"

namespace platform {
class MidiOutPort;
}

namespace game {

inline constexpr const char* NO_MIDI_DEVICE = "No Windows MIDI output device";
inline constexpr const char* SC55_NEEDS_AUDIO = "SC-55 requires an audio output device";
inline constexpr const char* SC55_NOT_BUILT = SC55_NOT_AVAILABLE;
inline constexpr const char* MUSIC_OUTPUT_FAILED =
    "MUSIC OUTPUT FAILED - CHECK AUDIO AND RUN/SC55 ROMS";

struct MusicOpeners {
    // The MIDI mapper's port; null when there is no device.
    std::function<std::unique_ptr<platform::MidiOutPort>()> open_midi;
    // The SC-55 output on the ROM directory, rendering into the shared queue; empty when this
    // build has none.
    std::function<Result<MusicOutput>(const std::filesystem::path& rom_dir,
                                      const std::shared_ptr<AudioQueue>& queue)>
        start_sc55;
};

// --- music_select.cpp ---
// FluidSynth for Windows MIDI; the SC-55 worker on this build's glue, whose start fails with
// SC55_NOT_BUILT.
const MusicOpeners& host_music_openers();

// Windows MIDI on the port `openers` opens, or the failure NO_MIDI_DEVICE. The interactive loop
// installs it as the first music output.
Result<MusicOutput> open_windows_midi(const MusicOpeners& openers);

// Opens the output the setting asks for when it differs from the running one (from None, Windows
// MIDI only when a device opens: otherwise nothing changes, as if it had not been asked),
// silences the song on the old output, restarts an unfinished song from its start on the new
// one, releases the old output and restarts the sample queue. A failure keeps the running
// output, prints "Cannot change music output: {}" and sets the setting back.
void restart_music_output(Vm& vm, const MusicOpeners& openers);
void restart_music_output(Vm& vm);

} // namespace game
