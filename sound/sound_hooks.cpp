// The Sounds natives. None calls game code or stops the guest: they start, stop and pan the
// sample voices, load and control the current song, and install the 40 Hz sound timer once.
#include "sound/sound_hooks.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "machine/timer_events.h"
#include "native/guest.h"
#include "sound/song.h"

namespace game {

namespace {

using x86::Cpu;
using x86::StepResult;

// Serves the guest's sound calls: each native reads its arguments from guest registers and stack,
// changes the machine's Audio state and returns to the guest. For samples, QVsosPlaySample copies
// guest bytes into the voice of a channel, and the other sample calls stop, poll or adjust that
// voice, while a handle table in guest memory records which channels were started. For music,
// QVsosPlaySong finds the image's length, parses a copy and replaces the current song, which the
// remaining calls pause, resume, query or end. Initialization writes the flag that QVsosPlaySample
// checks before it plays anything.
constexpr uint32_t NO_HANDLE = 0xFFFFFFFF;
constexpr uint32_t GUEST_MEMORY_END = x86::GUEST_ADDR_MASK + 1u;
constexpr uint32_t SONG_COUNT_OFFSET = 0xE4;
constexpr uint32_t SONG_TRACK_TABLE_OFFSET = 0xE8;
constexpr uint32_t SONG_SCAN_START = 512;
constexpr uint32_t SONG_TRACK_HEADER = 128;
// Bounds the table walk in song_end_offset, since the count read from the image can be as high as
// 65535.
constexpr uint32_t SONG_TRACK_LIMIT = 64;

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

bool trace_song() { return std::getenv("QV_TRACE_SONG") != nullptr; }

// The channel EDX names: above 15 it is channel 15.
uint32_t channel_arg(const Cpu& cpu) { return std::min(reg_arg(cpu, 1), SAMPLE_CHANNELS - 1); }

// Table entries are four bytes wide, so channel 3 is at offset 12.
uint32_t handle_slot(uint32_t c) { return SAMPLE_HANDLE_TABLE + 4u * c; }

// Up to `n` bytes from linear `addr`, ending at the end of guest memory rather than wrapping.
std::vector<uint8_t> copy_from_guest(const Cpu& cpu, uint32_t addr, uint32_t n)
{
    // Masking first keeps `start` below GUEST_MEMORY_END, so the subtraction in the next step
    // cannot wrap.
    const uint32_t start = addr & x86::GUEST_ADDR_MASK;
    const uint32_t count = std::min(n, GUEST_MEMORY_END - start);
    const uint8_t* from = cpu.mem.data() + start;
    return std::vector<uint8_t>(from, from + count);
}

// Gains of volume v (0 to 1) at pan p (0 full left, 1 full right).
void set_pan_gains(SampleVoice& voice, float v, float p)
{
    // The nearer side stays at full volume while the other fades: p = 0.5 gives v on both sides, p
    // = 0.25 gives v on the left and v / 2 on the right.
    voice.gain_left = v * (2.0f * std::min(1.0f - p, 0.5f));
    voice.gain_right = v * (2.0f * std::min(p, 0.5f));
}

// A guest volume 0 to 32767 (signed, clamped) as 0 to 1.
float volume_of(uint32_t raw)
{
    // The signed cast comes before the clamp, so 0xFFFFFFFF counts as -1 and becomes silence, not
    // full volume.
    const int32_t v = std::clamp(static_cast<int32_t>(raw), 0, 32767);
    return static_cast<float>(v) / 32767.0f;
}

// Shared body of BootSOS and QVsosInitSystem, which differ only in the `pops` they hand to
// return_eax.
void init_sound_system(StepResult& out, Machine& m, Cpu& cpu, unsigned pops)
{
    const uint32_t object = reg_arg(cpu, 0);
    // An argument of exactly 1 stores 0 in the object, and QVsosPlaySample then refuses every
    // sample; any other value stores 1.
    x86::write_u32(cpu, object, reg_arg(cpu, 1) == 1 ? 0u : 1u);
    for (uint32_t c = 0; c < SAMPLE_CHANNELS; ++c) {
        x86::write_u32(cpu, handle_slot(c), NO_HANDLE);
        x86::write_u32(cpu, SAMPLE_CHANNEL_TABLE + 4u * c, 0);
    }
    const bool installed =
        std::any_of(m.timer_events.begin(), m.timer_events.end(), [](const TimerEvent& e) {
            return e.active && e.addr == SOUND_TIMER_ROUTINE;
        });
    // Installation is tried only when no active event has this routine, so running both init
    // natives leaves one timer, not two.
    if (!installed && !install_timer_event(m, cpu, SOUND_TIMER_HZ, SOUND_TIMER_ROUTINE))
        x86::fatal("assertion failed: k < MAX_EVENTS");
    return_eax(out, cpu, 0, pops);
}

// The song image at `addr` written to out/song_<track table offset>.hmi; a failed write is
// skipped silently.
void dump_song(const Cpu& cpu, uint32_t addr)
{
    const std::optional<uint32_t> end = song_end_offset(cpu, addr);
    // Capped before the 3 bytes of the end-of-track event are added, so the sum stays within
    // SONG_DUMP_CAP.
    const uint32_t length = end ? std::min(*end, SONG_DUMP_CAP - 3) + 3 : SONG_DUMP_CAP;
    const std::vector<uint8_t> bytes = copy_from_guest(cpu, addr, length);
    const std::string path = fmt::format(
        "out/song_{:08X}.hmi", x86::read_u32(cpu, addr + SONG_TRACK_TABLE_OFFSET));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    (void)std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

} // namespace

// Returns the offset from `addr` of the FF 2F pair that ends the last track, or none when there is
// no such pair below SONG_LENGTH_CAP.
std::optional<uint32_t> song_end_offset(const Cpu& cpu, uint32_t addr)
{
    const uint32_t count = x86::read_u16(cpu, addr + SONG_COUNT_OFFSET);
    const uint32_t table = addr + x86::read_u32(cpu, addr + SONG_TRACK_TABLE_OFFSET);
    uint32_t start = SONG_SCAN_START;
    // Every track has its own end marker, so the scan must begin past the header of the furthest
    // track or it would cut the song short. Tracks at 600 and 900 start it at 900 + 128 = 1028.
    for (uint32_t i = 0; i < std::min(count, SONG_TRACK_LIMIT); ++i)
        start = std::max(start, x86::read_u32(cpu, table + 4u * i) + SONG_TRACK_HEADER);
    for (uint32_t f = start; f < SONG_LENGTH_CAP; ++f) {
        if (x86::read_u8(cpu, addr + f) == 0xFF && x86::read_u8(cpu, addr + f + 1) == 0x2F)
            return f;
    }
    return std::nullopt;
}

namespace Sounds {

void BootSOS(StepResult& out, Machine& m, Cpu& cpu) { init_sound_system(out, m, cpu, 0); }

void QVsosInitSystem(StepResult& out, Machine& m, Cpu& cpu) { init_sound_system(out, m, cpu, 4); }

// Frees all voices and drops the song but leaves the sound timer installed, where a later init
// finds it.
void QVsosUnInitSystem(StepResult& out, Machine& m, Cpu& cpu)
{
    for (SampleVoice& v : m.audio.voices)
        v.sample.reset();
    Song::stop(m.audio);
    return_eax(out, cpu, 0, 0);
}

// Accepts the call and reports 0 without reading the patch banks.
void QVsosSetPatchBanks(StepResult& out, Machine&, Cpu& cpu) { return_eax(out, cpu, 0, 0); }

void QVsosPlaySample(StepResult& out, Machine& m, Cpu& cpu)
{
    const uint32_t object = reg_arg(cpu, 0);
    const uint32_t channel = reg_arg(cpu, 1);
    const uint32_t length = reg_arg(cpu, 2);
    // A channel out of range is refused here, whereas the other sample natives clamp it through
    // channel_arg.
    if (length == 0 || channel >= SAMPLE_CHANNELS || x86::read_u32(cpu, object) == 0) {
        return_eax(out, cpu, NO_HANDLE, 5);
        return;
    }
    // The voice plays from its own copy, so the guest may reuse its buffer at once.
    auto sample = std::make_shared<const SampleData>(
        copy_from_guest(cpu, reg_arg(cpu, 3), std::min(length, SAMPLE_COPY_LIMIT)));
    // Only the low 16 bits count. Volume is signed and a negative one plays silent; pan is
    // unsigned, from 0 at the left to 65535 at the right.
    const int16_t volume = static_cast<int16_t>(stack_arg(cpu, 3));
    const int32_t repeats = static_cast<int32_t>(stack_arg(cpu, 4));
    const uint16_t pan = static_cast<uint16_t>(stack_arg(cpu, 5));

    SampleVoice voice;
    voice.sample = std::move(sample);
    voice.position = 0.0;
    voice.rate = SAMPLE_VOICE_RATE;
    set_pan_gains(voice, static_cast<float>(std::max<int16_t>(volume, 0)) / 32767.0f,
                  static_cast<float>(pan) / 65535.0f);
    voice.loops = repeats;
    voice.tag = static_cast<int32_t>(x86::read_u32(cpu, SAMPLE_CHANNEL_TABLE + 4u * channel));
    // Replaces whatever the channel was playing without stopping it first; the old voice's hold on
    // its sample ends here.
    m.audio.voices[channel] = std::move(voice);

    // The handle is the channel number itself.
    x86::write_u32(cpu, handle_slot(channel), channel);
    return_eax(out, cpu, channel, 5);
}

void SampleStop(StepResult& out, Machine& m, Cpu& cpu)
{
    const uint32_t c = channel_arg(cpu);
    m.audio.voices[c].sample.reset();
    x86::write_u32(cpu, handle_slot(c), NO_HANDLE);
    emulated_return(out, cpu, 0);
}

// Returns 1 once the voice is free and only then clears the handle, which covers voices freed
// without a write to guest memory, as in QVsosUnInitSystem.
void SampleDone(StepResult& out, Machine& m, Cpu& cpu)
{
    const uint32_t c = channel_arg(cpu);
    if (!m.audio.voices[c].is_free()) {
        return_eax(out, cpu, 0, 0);
        return;
    }
    x86::write_u32(cpu, handle_slot(c), NO_HANDLE);
    return_eax(out, cpu, 1, 0);
}

void SetSampleVolume(StepResult& out, Machine& m, Cpu& cpu)
{
    SampleVoice& voice = m.audio.voices[channel_arg(cpu)];
    if (!voice.is_free()) {
        const float v = volume_of(reg_arg(cpu, 2));
        // Dividing by the louder side keeps the pan while the volume changes: gains of 0.8 and 0.4
        // at v = 0.5 become 0.5 and 0.25. The small floor avoids 0 / 0 when both gains are zero.
        const float loudest = std::max({voice.gain_left, voice.gain_right, 0.000001f});
        voice.gain_left = v * (voice.gain_left / loudest);
        voice.gain_right = v * (voice.gain_right / loudest);
    }
    emulated_return(out, cpu, 0);
}

// Sets both gains afresh from the arguments, so unlike SetSampleVolume it does not depend on the
// previous ones.
void SetSamplePanVol(StepResult& out, Machine& m, Cpu& cpu)
{
    SampleVoice& voice = m.audio.voices[channel_arg(cpu)];
    if (!voice.is_free())
        set_pan_gains(voice, volume_of(reg_arg(cpu, 3)),
                      static_cast<float>(reg_arg(cpu, 2) & 0xFFFF) / 65535.0f);
    emulated_return(out, cpu, 0);
}

// Takes the call but changes no voice.
void SampleMasterVolume(StepResult& out, Machine&, Cpu& cpu) { emulated_return(out, cpu, 0); }

void QVsosPlaySong(StepResult& out, Machine& m, Cpu& cpu)
{
    const uint32_t addr = reg_arg(cpu, 1);
    if (std::getenv("QV_DUMP_SONGS"))
        dump_song(cpu, addr);
    const std::optional<uint32_t> end = song_end_offset(cpu, addr);
    // The length byte of the end-of-track event belongs to the image.
    const uint32_t length = end ? *end + 3 : SONG_LENGTH_CAP;
    std::optional<Song> song = Song::parse(copy_from_guest(cpu, addr, length));
    const bool ok = song.has_value();
    if (trace_song())
        print(fmt::format("[music] play song @{:08X} ok={} t={:.2f}\n", addr, ok, m.clock));
    // The old song is stopped even when the new image failed to parse; no song is then current and
    // SongDone answers 1.
    Song::stop(m.audio);
    m.audio.song = std::move(song);
    return_eax(out, cpu, ok ? 0u : NO_HANDLE, 0);
}

void MidiMasterVolume(StepResult& out, Machine& m, Cpu& cpu)
{
    // Only the low seven bits are kept, so 127 is full volume and 128 wraps to 0.
    const uint32_t level = reg_arg(cpu, 1) & 127;
    m.audio.midi_master_volume = static_cast<float>(level) / 127.0f;
    if (trace_song())
        print(fmt::format("[music] master volume {}/127\n", level));
    emulated_return(out, cpu, 0);
}

void SongPause(StepResult& out, Machine& m, Cpu& cpu)
{
    if (m.audio.song) {
        m.audio.song->paused = true;
        // Notes already started would otherwise keep sounding through the pause. The song stays
        // current, so SongResume only has to clear the flag.
        m.audio.song->silence(m.audio.music);
    }
    emulated_return(out, cpu, 0);
}

void SongResume(StepResult& out, Machine& m, Cpu& cpu)
{
    if (m.audio.song)
        m.audio.song->paused = false;
    emulated_return(out, cpu, 0);
}

void SongDone(StepResult& out, Machine& m, Cpu& cpu)
{
    // Having no song counts as done, so a game that polls after SongEnd does not wait forever.
    return_eax(out, cpu, m.audio.song ? (m.audio.song->finished ? 1u : 0u) : 1u, 0);
}

void SongEnd(StepResult& out, Machine& m, Cpu& cpu)
{
    Song::stop(m.audio);
    emulated_return(out, cpu, 0);
}

} // namespace Sounds

} // namespace game
