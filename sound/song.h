// Song: a parsed HMI song with its track cursors and the notes now sounding, held as the current
// song of the sound state; parsed in hmi.cpp, played by the sequencer in music.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace game {

struct Audio;
struct MusicOutput;

inline constexpr uint8_t DRUM_CHANNEL = 9;
inline constexpr uint8_t MIDI_CHANNELS = 16;

struct SongTrack {
    uint64_t pos = 0;    // index in the song data of the next byte to read
    uint32_t delta = 0;  // ticks still to wait before the next event
    uint8_t status = 0;  // running status, 0 before the first status byte
    uint8_t channel = 0; // designated channel 0..15
    bool finished = false;
};

struct SoundingNote {
    uint32_t remaining = 0; // ticks until release
    uint8_t channel = 0;
    uint8_t note = 0;
};

struct Song {
    std::vector<uint8_t> data; // the whole song image
    std::vector<SongTrack> tracks;
    std::vector<SoundingNote> notes; // in the order they started
    double tick_rate = 1.0;
    double tick_acc = 0.0;
    std::array<uint8_t, MIDI_CHANNELS> channel_volume{100, 100, 100, 100, 100, 100, 100, 100,
                                                      100, 100, 100, 100, 100, 100, 100, 100};
    float applied_master = -1.0f; // -1 makes the first tick apply the master volume
    bool finished = false;
    bool paused = false;

    // --- hmi.cpp ---
    // The song in an HMI image, or none when the image is too short or not an HMI song. Bad
    // track table entries drop their track; the image is kept as the song's data.
    static std::optional<Song> parse(std::vector<uint8_t> image);

    // --- music.cpp ---
    // Advances the current song of `audio` by `seconds`, sending its MIDI messages through the
    // music output; nothing without a song.
    static void tick(Audio& audio, double seconds);
    // Silences the current song through the music output and drops it; nothing without a song.
    static void stop(Audio& audio);
    // Releases every sounding note (velocity-0 note-ons, in the order they started) and sends
    // all notes off on the sixteen channels, through `out`. Stop, pause, the song's end and a
    // change of music output share it.
    void silence(MusicOutput& out);
};

} // namespace game
