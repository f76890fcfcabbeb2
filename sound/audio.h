// Audio: the sound state, the first member of the Machine: music output, sample voices, the
// current song, rates and master volumes, and the queue shared with the output thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sound/audio_queue.h"
#include "sound/music_output.h"
#include "sound/sample_voice.h"
#include "sound/song.h"

namespace game {

inline constexpr size_t VOICE_SLOTS = 32;
inline constexpr uint32_t MIX_CHUNK_FRAMES = 64;

struct Audio {
    MusicOutput music;
    std::vector<SampleVoice> voices = std::vector<SampleVoice>(VOICE_SLOTS);
    std::optional<Song> song;
    double output_rate = 44100.0; // the device's mix rate once the stream opens
    float sample_master_volume = 0.8f;
    float midi_master_volume = 1.0f;
    std::vector<float> scratch; // mixing block, kept so steady-state mixing allocates nothing
    std::shared_ptr<AudioQueue> queue = std::make_shared<AudioQueue>();
    std::shared_ptr<std::atomic<uint64_t>> underruns = std::make_shared<std::atomic<uint64_t>>(0);
    double frame_carry = 0.0;
    uint8_t flag = 1;    // set at construction; nothing reads it
    bool active = false; // an output stream is open

    // --- audio.cpp ---
    // Renders the sound of `seconds` of emulated time into the queue (the voices only when
    // mix_sfx); the run loops call it once per batch. Below one chunk's worth of frames the time
    // only carries over to the next call.
    void advance(double seconds, bool mix_sfx);
    // With an open stream and SC-55 music, puts silence in front of the queue up to 0.04 s.
    void prefill();
};

} // namespace game
