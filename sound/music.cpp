// The song sequencer: plays the current song's tracks at the header's tick rate as MIDI channel
// messages on each track's designated channel, with note durations of its own, the game's music
// master volume on controller 7 (on the drum channel through note velocity), and the song's end.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

#include "sound/audio.h"
#include "sound/hmi.h"
#include "sound/song.h"

namespace game {

namespace {

constexpr float MASTER_CHANGE_THRESHOLD = 0.0001f;
constexpr uint8_t CC_VOLUME = 7;
constexpr uint8_t CC_RELEASE_CHANNEL = 108;
constexpr uint8_t CC_ALL_NOTES_OFF = 123;
// Every event moves a track's cursor forward, so a track cannot run for ever; this only spreads
// an implausibly long burst of zero-delta events over several ticks.
constexpr uint32_t MAX_EVENTS_PER_TRACK_TICK = 4096;

void send3(MusicOutput& out, uint8_t status, uint8_t data1, uint8_t data2)
{
    const uint8_t bytes[3] = {status, data1, data2};
    out.send(bytes, 3);
}

void send2(MusicOutput& out, uint8_t status, uint8_t data1)
{
    const uint8_t bytes[2] = {status, data1};
    out.send(bytes, 2);
}

void note_off(MusicOutput& out, const SoundingNote& n)
{
    send3(out, static_cast<uint8_t>(0x90 | n.channel), n.note, 0);
}

uint8_t limit_7bit(uint32_t v) { return static_cast<uint8_t>(std::min<uint32_t>(v, 127)); }

// value × master in single precision, halves away from zero, limited to 0..127.
uint8_t scaled(uint32_t value, float master)
{
    const float product = static_cast<float>(value) * std::clamp(master, 0.0f, 1.0f);
    const float r = std::round(product);
    return r >= 127.0f ? 127 : r <= 0.0f ? 0 : static_cast<uint8_t>(r);
}

// Releases the notes `pred` picks, keeping the others in order.
template <typename Pred> void release_notes(Song& song, MusicOutput& out, Pred pred)
{
    size_t kept = 0;
    for (size_t i = 0; i < song.notes.size(); ++i) {
        if (pred(song.notes[i]))
            note_off(out, song.notes[i]);
        else
            song.notes[kept++] = song.notes[i];
    }
    song.notes.resize(kept);
}

void controller(Song& song, MusicOutput& out, uint8_t channel, uint8_t c, uint8_t v)
{
    switch (c) {
    case CC_VOLUME:
        song.channel_volume[channel] = v;
        if (channel != DRUM_CHANNEL)
            send3(out, static_cast<uint8_t>(0xB0 | channel), CC_VOLUME,
                  scaled(v, song.applied_master));
        return;
    case CC_RELEASE_CHANNEL:
        release_notes(song, out, [&](const SoundingNote& n) { return n.channel == channel; });
        return;
    case 103:
    case 104:
    case 105:
    case 106:
    case 107:
    case 119: return; // the game's own loop and branch markers
    default: send3(out, static_cast<uint8_t>(0xB0 | channel), c, limit_7bit(v)); return;
    }
}

void note_on(Song& song, MusicOutput& out, uint8_t channel, uint8_t note, uint8_t velocity,
             uint32_t duration)
{
    song.notes.push_back(SoundingNote{duration, channel, note});
    uint8_t sent = limit_7bit(velocity);
    if (channel == DRUM_CHANNEL) {
        const uint32_t q = (uint32_t(velocity) * song.channel_volume[DRUM_CHANNEL] / 127) & 0xFF;
        sent = scaled(q, song.applied_master);
    }
    send3(out, static_cast<uint8_t>(0x90 | channel), note, sent);
}

// Runs one event at the cursor; false when it ended the track.
bool run_event(Song& song, SongTrack& t, MusicOutput& out)
{
    const std::vector<uint8_t>& d = song.data;
    if (t.pos >= d.size())
        return false;
    uint8_t b = d[t.pos];
    if (b & 0x80) {
        ++t.pos;
        t.status = b;
    } else {
        b = t.status;
    }
    const uint8_t ch = t.channel;
    const auto status = static_cast<uint8_t>((b & 0xF0) | ch);
    switch (b >> 4) {
    case 0x8: {
        const uint8_t note = hmi_u8(d, t.pos);
        t.pos += 2;
        send3(out, static_cast<uint8_t>(0x90 | ch), note, 0);
        return true;
    }
    case 0x9: {
        const uint8_t note = hmi_u8(d, t.pos);
        const uint8_t velocity = hmi_u8(d, t.pos + 1);
        t.pos += 2;
        note_on(song, out, ch, note, velocity, hmi_varlen(d, t.pos));
        return true;
    }
    case 0xA:
    case 0xE:
        send3(out, status, hmi_u8(d, t.pos), hmi_u8(d, t.pos + 1));
        t.pos += 2;
        return true;
    case 0xB: {
        const uint8_t c = hmi_u8(d, t.pos);
        const uint8_t v = hmi_u8(d, t.pos + 1);
        t.pos += 2;
        controller(song, out, ch, c, v);
        return true;
    }
    case 0xC:
    case 0xD:
        send2(out, status, hmi_u8(d, t.pos));
        t.pos += 1;
        return true;
    default: break;
    }
    switch (b) {
    case 0xF0: // system exclusive: a little-endian length, then the bytes, skipped
        if (t.pos + 4 > d.size())
            return false;
        t.pos += 4 + uint64_t(hmi_u32(d, t.pos));
        return true;
    case 0xFE: { // the format's own events: lengths by sub-type
        const uint8_t s = hmi_u8(d, t.pos);
        if (s == 0x10)
            t.pos += uint64_t(hmi_u8(d, t.pos + 3)) + 8;
        else if (s == 0x12 || s == 0x14)
            t.pos += 3;
        else if (s == 0x13 || s == 0x15)
            t.pos += 11;
        else
            t.pos += 7;
        return true;
    }
    case 0xFF: { // meta: type, one length byte; tempo is ignored, end of track ends it
        const uint8_t type = hmi_u8(d, t.pos);
        t.pos += uint64_t(hmi_u8(d, t.pos + 1)) + 2;
        return type != 0x2F;
    }
    default: return false; // unassigned status, or a data byte before any status
    }
}

// Runs the events due now, up to the next non-zero delta.
void run_track(Song& song, SongTrack& t, MusicOutput& out)
{
    for (uint32_t n = 0; n < MAX_EVENTS_PER_TRACK_TICK; ++n) {
        if (!run_event(song, t, out)) {
            t.finished = true;
            return;
        }
        const uint32_t delta = hmi_varlen(song.data, t.pos);
        if (delta != 0) {
            t.delta = delta - 1; // this tick is the first of the wait
            return;
        }
    }
}

// Plays one tick; true when it ended the song.
bool play_tick(Song& song, MusicOutput& out)
{
    release_notes(song, out, [](SoundingNote& n) {
        if (n.remaining == 0)
            return true;
        --n.remaining;
        return false;
    });
    bool all_ended = true;
    for (SongTrack& t : song.tracks) {
        if (t.finished)
            continue;
        if (t.delta > 0)
            --t.delta;
        else
            run_track(song, t, out);
        all_ended = all_ended && t.finished;
    }
    if (!all_ended)
        return false;
    song.silence(out);
    song.finished = true;
    return true;
}

} // namespace

void Song::silence(MusicOutput& out)
{
    for (const SoundingNote& n : notes)
        note_off(out, n);
    notes.clear();
    for (uint8_t ch = 0; ch < MIDI_CHANNELS; ++ch)
        send3(out, static_cast<uint8_t>(0xB0 | ch), CC_ALL_NOTES_OFF, 0);
}

void Song::tick(Audio& audio, double seconds)
{
    if (!audio.song)
        return;
    Song& song = *audio.song;
    MusicOutput& out = audio.music;

    const float master = audio.midi_master_volume;
    if (std::fabs(master - song.applied_master) > MASTER_CHANGE_THRESHOLD) {
        song.applied_master = master;
        for (uint8_t ch = 0; ch < MIDI_CHANNELS; ++ch)
            if (ch != DRUM_CHANNEL)
                send3(out, static_cast<uint8_t>(0xB0 | ch), CC_VOLUME,
                      scaled(song.channel_volume[ch], master));
    }
    if (song.finished || song.paused)
        return;

    // A negative or NaN span would stall the song for good.
    if (seconds > 0.0)
        song.tick_acc += seconds * song.tick_rate;
    while (song.tick_acc >= 1.0) {
        song.tick_acc -= 1.0;
        if (play_tick(song, out))
            return;
    }
}

void Song::stop(Audio& audio)
{
    std::optional<Song> song = std::move(audio.song);
    audio.song.reset();
    if (song)
        song->silence(audio.music);
}

} // namespace game
