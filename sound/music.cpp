// The song sequencer. Until the HMI parser and the sequencer exist no image parses and a song
// stands still; stopping or pausing one already silences it through the music output.
#include <array>
#include <optional>

#include "sound/audio.h"
#include "sound/music_output.h"
#include "sound/song.h"

namespace game {

std::optional<Song> Song::parse(std::vector<uint8_t>) { return std::nullopt; }

void Song::tick(Audio&, double) {}

void Song::stop(Audio& audio)
{
    std::optional<Song> song = std::move(audio.song);
    audio.song.reset();
    if (song)
        song->silence(audio.music);
}

void Song::silence(MusicOutput& out)
{
    const std::vector<SoundingNote> sounding = std::move(notes);
    notes.clear();
    for (const SoundingNote& n : sounding) {
        const std::array<uint8_t, 3> off = {static_cast<uint8_t>(0x90 | n.channel), n.note, 0};
        out.send(off.data(), off.size());
    }
    for (uint8_t ch = 0; ch < 16; ++ch) {
        const std::array<uint8_t, 3> all_off = {static_cast<uint8_t>(0xB0 | ch), 123, 0};
        out.send(all_off.data(), all_off.size());
    }
}

} // namespace game
