// SampleVoice: one mixer voice of 8-bit unsigned PCM. The sample buffer is shared and immutable,
// so copying a voice (the verifier's snapshot) shares the bytes instead of copying them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace game {

using SampleData = std::vector<uint8_t>;

inline constexpr double SAMPLE_VOICE_RATE = 11025.0;

struct SampleVoice {
    std::shared_ptr<const SampleData> sample; // empty for a free voice
    double position = 0.0;                    // fractional index of the next sample byte
    double rate = 0.0;                        // source rate in Hz
    float gain_left = 0.0f;
    float gain_right = 0.0f;
    int32_t loops = 0; // 0 ends at the data's end, > 0 repeats left, < 0 forever
    int32_t tag = 0;   // the game's channel table entry; compared by the verifier, never mixed

    bool is_free() const { return !sample; }
};

} // namespace game
