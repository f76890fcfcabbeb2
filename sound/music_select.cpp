// The music output selection. It runs on the main thread between batches, so the song, the
// outputs and the queue change together; the queue's lock is taken only to empty it.
#include "sound/music_select.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/fluidsynth_midi.h"
#include "platform/midi_out_port.h"
#include "sound/sc55_worker.h"
#include "sound/song.h"

namespace game {

namespace {

Result<MusicOutput> open_wanted(const Machine& m, const MusicOpeners& openers)
{
    if (!m.music_sc55)
        return open_windows_midi(openers);
    const std::filesystem::path rom_dir = m.vfs.run_root / "sc55";
    if (!m.audio.active)
        return Error{SC55_NEEDS_AUDIO};
    if (!openers.start_sc55)
        return Error{SC55_NOT_BUILT};
    return openers.start_sc55(rom_dir, m.audio.queue);
}

// The old output falls silent; an unfinished song starts again from its beginning, keeping
// only its pause.
void move_song(Audio& audio)
{
    if (!audio.song)
        return;
    audio.song->silence(audio.music);
    if (audio.song->finished)
        return;
    const bool paused = audio.song->paused;
    audio.song = Song::parse(audio.song->data);
    if (audio.song)
        audio.song->paused = paused;
}

} // namespace

const MusicOpeners& host_music_openers()
{
    static const MusicOpeners openers{
        [] { return platform::open_fluidsynth_midi_out(); },
        [](const std::filesystem::path& rom_dir,
           const std::shared_ptr<AudioQueue>& queue) -> Result<MusicOutput> {
            Result<std::unique_ptr<Sc55Worker>> worker = Sc55Worker::start(rom_dir, queue);
            if (!worker)
                return worker.take_error();
            return sc55_worker_output(std::move(worker.value()));
        }};
    return openers;
}

Result<MusicOutput> open_windows_midi(const MusicOpeners& openers)
{
    std::unique_ptr<platform::MidiOutPort> port = openers.open_midi ? openers.open_midi() : nullptr;
    if (!port)
        return Error{NO_MIDI_DEVICE};
    return windows_midi_output(std::move(port));
}

void restart_music_output(Vm& vm, const MusicOpeners& openers)
{
    Machine& m = vm.machine;
    Audio& audio = m.audio;
    // Music that went off (no device at start, a failed SC-55) comes back as Windows MIDI when
    // the setting asks for it and a device opens; without one this stays a no-op.
    const bool midi_from_none = !m.music_sc55 && audio.music.kind == MusicKind::None;
    if (m.music_sc55 == audio.music.is_sc55() && !midi_from_none)
        return;

    Result<MusicOutput> opened = open_wanted(m, openers);
    if (!opened && midi_from_none)
        return;
    if (opened) {
        move_song(audio);
        audio.music.release();
        audio.music = std::move(opened.value());
        audio.frame_carry = 0.0;
        {
            std::lock_guard<std::mutex> lock(audio.queue->mutex);
            audio.queue->samples.clear();
        }
        audio.prefill();
    } else {
        const std::string line = fmt::format("Cannot change music output: {}\n", opened.error());
        std::fputs(line.c_str(), stderr);
        m.music_sc55 = audio.music.is_sc55();
        m.music_status_text = MUSIC_OUTPUT_FAILED;
    }
    // Opening an output (the SC-55's warm-up above all) is not emulated time.
    vm.last_instant.reset();
}

void restart_music_output(Vm& vm) { restart_music_output(vm, host_music_openers()); }

} // namespace game
