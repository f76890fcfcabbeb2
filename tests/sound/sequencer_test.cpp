// qv-label: sound
// The song sequencer through a recording MIDI port: exact messages and their ticks for small
// hand-built songs, each event kind, the controller and volume rules, the drum channel, pause,
// stop and the song's end, and a song played by the machine's run loop in emulated time.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "machine/machine_host.h"
#include "machine/machine_time.h"
#include "machine/memory_map.h"
#include "machine/vm.h"
#include "sound/audio.h"
#include "sound/song.h"
#include "tests/support/hmi_builder.h"
#include "tests/support/recording_midi.h"
#include "tools/flat_guest.h"

namespace {

using qvtest::hmi_song;
using qvtest::HmiTrack;
using qvtest::all_notes_off;
using qvtest::midi;
using qvtest::MidiLog;
using Bytes = std::vector<uint8_t>;

// One expected or recorded message. The tick is the number of the call within one `run`, counted
// from 1, so it starts over with a new `run`.
struct Sent {
    int tick;
    uint32_t message;
    // Lets EXPECT_EQ compare whole vectors of Sent, which checks the order of messages inside a
    // tick as well as the tick itself.
    bool operator==(const Sent&) const = default;
};

// GoogleTest finds this through the type's namespace and prints a failed comparison with it. The
// stream goes back to decimal at the end, or the next tick number would come out in hex.
std::ostream& operator<<(std::ostream& os, const Sent& s)
{
    return os << "tick " << s.tick << ": " << std::hex << s.message << std::dec;
}

// Controller 7 on the fifteen channels other than the drum channel.
std::vector<uint32_t> channel_volumes(const std::vector<uint8_t>& values)
{
    // `values` is indexed by channel and must hold 16 entries. Entry 9 is not used, so a caller
    // may leave anything there.
    std::vector<uint32_t> v;
    for (uint8_t ch = 0; ch < 16; ++ch)
        if (ch != 9)
            v.push_back(midi(static_cast<uint8_t>(0xB0 | ch), 7, values[ch]));
    return v;
}

std::vector<uint32_t> concat(std::vector<uint32_t> a, const std::vector<uint32_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A song on a recording Windows MIDI output. The first call of `tick` sends the master volume;
// `prime` takes those messages out of the way.
struct SongBench {
    // Shared with the recording port in `audio.music`: the port appends to it and the bench reads
    // it.
    std::shared_ptr<MidiLog> log = std::make_shared<MidiLog>();
    game::Audio audio;
    // How many entries of the log earlier calls of `take` have returned.
    size_t seen = 0;

    explicit SongBench(const Bytes& image)
    {
        audio.music = qvtest::recording_midi_output(log);
        audio.song = game::Song::parse(image);
        EXPECT_TRUE(audio.song);
    }
    // Needs a loaded song. After Song::stop the optional is empty and this must not be called.
    game::Song& song() { return *audio.song; }

    // Returns what the port received since the last `take` and moves the mark forward, so a
    // message is handed out once. It also picks up messages sent outside `tick`, as by `silence`
    // or `stop`.
    std::vector<uint32_t> take()
    {
        std::vector<uint32_t> out(log->calls.begin() + static_cast<ptrdiff_t>(seen),
                                  log->calls.end());
        seen = log->calls.size();
        return out;
    }
    std::vector<uint32_t> tick(double seconds)
    {
        game::Song::tick(audio, seconds);
        return take();
    }
    // Zero seconds play no song tick, so the volumes come alone: 100 on the fifteen channels, the
    // starting channel volume under a full master. A test that changes the master or the channel
    // volumes first can't use this.
    void prime() { EXPECT_EQ(tick(0.0), channel_volumes(std::vector<uint8_t>(16, 100))); }
    // `ticks` calls of one tick each (the songs here run at one tick per second).
    std::vector<Sent> run(int ticks)
    {
        std::vector<Sent> sent;
        for (int k = 1; k <= ticks; ++k)
            for (uint32_t m : tick(1.0))
                sent.push_back({k, m});
        return sent;
    }
};

// Stamps a list of messages with one tick, for building the expected result of `run`.
std::vector<Sent> at(int tick, const std::vector<uint32_t>& messages)
{
    std::vector<Sent> v;
    for (uint32_t m : messages)
        v.push_back({tick, m});
    return v;
}

std::vector<Sent> concat(std::vector<Sent> a, const std::vector<Sent>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Sequencer, SmallSongMessagesAndTicks)
{
    // Track 1 on channel 2 (its status bytes name other channels), track 2 on channel 4.
    const Bytes track1 = {0x00, 0xC7, 0x05,             // tick 1: program 5
                          0x00, 0x9F, 0x3C, 0x64, 0x02, // tick 1: note 60, duration 2
                          0x03, 0x3E, 0x50, 0x00,       // tick 4: running status, duration 0
                          0x01, 0xFF, 0x2F, 0x00};      // tick 5: end of track
    // Deltas count from the track's previous event, and a delta of 0 at the start falls on tick 1,
    // so the 2 here gives tick 3. The track ends there too, but the song goes on until track 1
    // ends on tick 5.
    const Bytes track2 = {0x02, 0xB0, 0x0A, 0x40, // tick 3: pan
                          0x00, 0xFF, 0x2F, 0x00};
    SongBench b(hmi_song(1, {{0x02, track1}, {0x14, track2}}));
    b.prime();
    // A note is released duration + 1 ticks after its start: note 60 starts on tick 1 with
    // duration 2 and stops on tick 4, note 62 starts on tick 4 with duration 0 and stops on tick
    // 5. On a shared tick the release comes before the new note, and on the last tick before the
    // all-notes-off messages. Channels come from the track header: 0x14 gives channel 4, and the
    // 0xC7 and 0x9F statuses go out as 0xC2 and 0x92.
    const std::vector<Sent> want =
        concat(concat(at(1, {midi(0xC2, 5), midi(0x92, 60, 100)}),
                      at(3, {midi(0xB4, 10, 64)})),
               concat(at(4, {midi(0x92, 60, 0), midi(0x92, 62, 80)}),
                      at(5, concat({midi(0x92, 62, 0)}, all_notes_off()))));
    // Eight calls run three ticks past the end, so anything sent after tick 5 would also fail the
    // comparison.
    EXPECT_EQ(b.run(8), want);
    EXPECT_TRUE(b.song().finished);
    EXPECT_TRUE(b.song().notes.empty());
    // Songs do not loop: a finished song stays loaded and silent.
    EXPECT_EQ(b.run(3), std::vector<Sent>{});
    EXPECT_TRUE(b.audio.song);
}

TEST(Sequencer, EventKinds)
{
    const Bytes end = {0x05, 0xFF, 0x2F, 0x00}; // ends the track five ticks on
    // Follows the skipped events as a marker: it comes out on the first tick if the parser resumed
    // on the right byte.
    const uint32_t program7 = midi(0xC3, 7);
    struct Case {
        const char* name;
        Bytes events;
        std::vector<uint32_t> want; // on the first tick
        bool ends_at_once;
    };
    // The FE skip lengths count from the byte after FE, that byte included. In the FE 10 case the
    // byte at +3 is 0x02, so 2 + 8 = 10 bytes go by: 10, F1, F1, 02 and six more F1. The F1 filler
    // is itself a status that ends the track. A note-on is followed by a duration, while the
    // note-off case shows that a note-off has none.
    const Case cases[] = {
        {"note off is a velocity-0 note-on", {0x00, 0x85, 0x40, 0x7F, 0x00, 0xC0, 0x07},
         {midi(0x93, 0x40, 0), program7}, false},
        {"key pressure", {0x00, 0xA1, 0x40, 0x22}, {midi(0xA3, 0x40, 0x22)}, false},
        {"pitch bend", {0x00, 0xE1, 0x00, 0x40}, {midi(0xE3, 0x00, 0x40)}, false},
        {"channel pressure", {0x00, 0xD1, 0x33}, {midi(0xD3, 0x33)}, false},
        {"running status", {0x00, 0xC0, 0x01, 0x00, 0x02}, {midi(0xC3, 1), midi(0xC3, 2)}, false},
        {"system exclusive with a little-endian length is skipped",
         {0x00, 0xF0, 0x03, 0x00, 0x00, 0x00, 0xF1, 0xF2, 0xF3, 0x00, 0xC0, 0x07}, {program7},
         false},
        {"FE 10 skips the byte at +3 plus 8",
         {0x00, 0xFE, 0x10, 0xF1, 0xF1, 0x02, 0xF1, 0xF1, 0xF1, 0xF1, 0xF1, 0xF1, 0x00, 0xC0,
          0x07},
         {program7}, false},
        {"FE 12 skips 3", {0x00, 0xFE, 0x12, 0xF1, 0xF1, 0x00, 0xC0, 0x07}, {program7}, false},
        {"FE 14 skips 3", {0x00, 0xFE, 0x14, 0xF1, 0xF1, 0x00, 0xC0, 0x07}, {program7}, false},
        {"FE 13 skips 11",
         {0x00, 0xFE, 0x13, 0xF1, 0xF1, 0xF1, 0xF1, 0xF1, 0xF1, 0xF1, 0xF1, 0xF1, 0xF1, 0x00,
          0xC0, 0x07},
         {program7}, false},
        {"other FE skips 7",
         {0x00, 0xFE, 0x99, 0xF1, 0xF1, 0xF1, 0xF1, 0xF1, 0xF1, 0x00, 0xC0, 0x07}, {program7},
         false},
        {"tempo meta event is skipped",
         {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xC0, 0x07}, {program7}, false},
        {"controller sent on the track's channel", {0x00, 0xB5, 0x0A, 0x40}, {midi(0xB3, 10, 64)},
         false},
        {"loop and branch controllers are dropped",
         {0x00, 0xB0, 103, 1, 0x00, 104, 1, 0x00, 105, 1, 0x00, 106, 1, 0x00, 107, 1, 0x00, 119, 1,
          0x00, 0xC0, 0x07},
         {program7}, false},
        {"controller value above 127 is limited", {0x00, 0xB0, 0x0A, 0xFF}, {midi(0xB3, 10, 127)},
         false},
        {"note-on velocity above 127 is limited", {0x00, 0x90, 0x40, 0xFF, 0x09},
         {midi(0x93, 0x40, 127)}, false},
        {"system exclusive length cut by the end", {0x00, 0xF0, 0x03, 0x00}, all_notes_off(), true},
        {"system exclusive longer than the data", {0x00, 0xF0, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xC0},
         all_notes_off(), true},
        {"unassigned status F1 ends the track", {0x00, 0xF1, 0x00, 0xC0, 0x07}, all_notes_off(),
         true},
        {"data byte before any status ends the track", {0x00, 0x40, 0x40}, all_notes_off(), true},
        {"events cut by the end read zeros", {0x00, 0x90}, concat({midi(0x93, 0, 0)},
                                                                   concat({midi(0x93, 0, 0)},
                                                                          all_notes_off())),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes events = c.events;
        // Cases that end at once must run out of data or hit a bad byte by themselves, so they get
        // no end event.
        if (!c.ends_at_once)
            events.insert(events.end(), end.begin(), end.end());
        SongBench b(hmi_song(1, {{0x03, events}}));
        b.prime();
        EXPECT_EQ(b.tick(1.0), c.want);
        EXPECT_EQ(b.song().finished, c.ends_at_once);
        if (!c.ends_at_once) {
            // The end event's delta of 5 counts from tick 1, which has been played, so it falls on
            // tick 6, the fifth of these calls.
            b.run(5);
            EXPECT_TRUE(b.song().finished) << "the track's end is reached on time";
        }
    }
}

TEST(Sequencer, TickAccountingFollowsTheTickRate)
{
    const Bytes events = {0x00, 0xC0, 0x01, 0x01, 0xC0, 0x02, 0x01, 0xFF, 0x2F, 0x00};
    {
        SongBench b(hmi_song(120, {{0, events}}));
        b.prime();
        // 0.01 s at 120 ticks a second is 1.2 ticks: one is played and 0.2 stays in the
        // accumulator for the next call.
        EXPECT_EQ(b.tick(0.01), std::vector<uint32_t>{midi(0xC0, 1)});
        EXPECT_NEAR(b.song().tick_acc, 0.2, 1e-9);
    }
    {
        SongBench b(hmi_song(120, {{0, events}}));
        b.prime();
        for (int call = 1; call <= 10; ++call) {
            SCOPED_TRACE(call);
            // A call adds 0.12 tick. Eight calls give 0.96, the ninth 1.08 and so the first tick,
            // and the tenth stays well short of a second one.
            EXPECT_EQ(b.tick(0.001).size(), call == 9 ? 1u : 0u);
        }
    }
    {
        // A span worth several ticks plays them all in one call; nothing for a negative span.
        SongBench b(hmi_song(10, {{0, events}}));
        b.prime();
        // The negative span must not be stored as debt either: with -10 ticks in the accumulator
        // the next call would play nothing.
        EXPECT_EQ(b.tick(-1.0), std::vector<uint32_t>{});
        // 0.25 s at ten ticks a second is 2.5 ticks, so both program changes play and the end, due
        // on tick 3, is still ahead.
        EXPECT_EQ(b.tick(0.25), (std::vector<uint32_t>{midi(0xC0, 1), midi(0xC0, 2)}));
        EXPECT_NEAR(b.song().tick_acc, 0.5, 1e-9);
    }
}

TEST(Sequencer, MasterAndChannelVolumes)
{
    const Bytes long_wait = {0x7F, 0xFF, 0x2F, 0x00};
    SongBench b(hmi_song(1, {{0, long_wait}}));
    // Set before the first tick, because that tick sends the volumes. The stored value may exceed
    // 127, as the limit applies to what is sent.
    b.song().channel_volume[1] = 127;
    b.song().channel_volume[2] = 255;
    b.song().channel_volume[3] = 0;
    std::vector<uint8_t> at_full(16, 100);
    at_full[1] = 127;
    at_full[2] = 127; // limited
    at_full[3] = 0;
    EXPECT_EQ(b.tick(0.0), channel_volumes(at_full)) << "the first tick applies the master";

    struct Step {
        const char* name;
        float master;
        std::vector<uint32_t> want;
    };
    std::vector<uint8_t> at_64(16, 50); // 100 × 64/127 = 50.39
    at_64[1] = 64;                      // 127 × 64/127
    at_64[2] = 127;                     // 255 × 64/127 = 128.5, limited
    at_64[3] = 0;
    // These values equal those for 64/127, yet the step expects the messages again: a change of
    // the master triggers the sending, not a change of the resulting volumes.
    std::vector<uint8_t> at_half(16, 50);
    at_half[1] = 64; // 63.5 rounds away from zero
    at_half[2] = 127;
    at_half[3] = 0;
    const Step steps[] = {
        {"64/127", 64.0f / 127.0f, channel_volumes(at_64)},
        {"below the change threshold", 64.0f / 127.0f + 0.00005f, {}},
        {"one half", 0.5f, channel_volumes(at_half)},
        {"above 1 counts as 1", 1.5f, channel_volumes(at_full)},
        {"negative counts as 0", -0.5f, channel_volumes(std::vector<uint8_t>(16, 0))},
    };
    // The steps share one bench and depend on their order, since a new master is compared with the
    // one applied before. 0.00005 above 64/127 sends nothing, while the move to 0.5, a difference
    // of about 0.004, sends the full set.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        b.audio.midi_master_volume = s.master;
        EXPECT_EQ(b.tick(0.0), s.want);
    }
}

TEST(Sequencer, VolumeControllerAndDrumChannel)
{
    struct Case {
        const char* name;
        uint8_t channel;
        float master;
        Bytes events;
        std::vector<uint32_t> want;
    };
    // A channel starts at volume 100. On channel 9 the volume goes into the note's velocity: 100 ×
    // 100 / 127 = 78.7, cut to 78, and 39 with the master at one half. The wrapping case has
    // neither factor limited first: 255 × 255 / 127 = 512.0, whose low byte is 0.
    const Case cases[] = {
        {"volume scaled by the master, halves away from zero", 3, 0.5f, {0x00, 0xB0, 7, 101},
         {midi(0xB3, 7, 51)}},
        {"volume on the drum channel is kept, not sent", 9, 1.0f, {0x00, 0xB0, 7, 127}, {}},
        {"drum velocity carries the channel volume", 9, 1.0f, {0x00, 0x99, 36, 100, 0x00},
         {midi(0x99, 36, 78)}}, // floor(100 × 100 / 127)
        {"drum velocity carries the master", 9, 0.5f, {0x00, 0x99, 36, 100, 0x00},
         {midi(0x99, 36, 39)}},
        {"drum volume from a controller", 9, 1.0f,
         {0x00, 0xB0, 7, 127, 0x00, 0x90, 36, 100, 0x00}, {midi(0x99, 36, 100)}},
        {"drum product wraps to a byte", 9, 1.0f,
         {0x00, 0xB0, 7, 0xFF, 0x00, 0x90, 36, 0xFF, 0x00}, {midi(0x99, 36, 0)}}, // 512 & 0xFF
        {"other channels send velocity as it is", 3, 0.5f, {0x00, 0x90, 36, 100, 0x00},
         {midi(0x93, 36, 100)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes events = c.events;
        events.insert(events.end(), {0x05, 0xFF, 0x2F, 0x00});
        SongBench b(hmi_song(1, {{c.channel, events}}));
        b.audio.midi_master_volume = c.master;
        // Takes the opening volume messages away. `prime` would fail here, because some cases run
        // with the master at one half.
        b.tick(0.0);
        EXPECT_EQ(b.tick(1.0), c.want);
    }
}

TEST(Sequencer, ControllerOneHundredEightReleasesTheChannelsNotes)
{
    // Channel 2 starts notes 60 and 62, channel 3 note 64, all long; then channel 2 sends 108.
    const Bytes ch2 = {0x00, 0x90, 60, 90, 0x7F, 0x00, 62, 90, 0x7F, 0x01, 0xB0, 108, 0x00,
                       0x7F, 0xFF, 0x2F, 0x00};
    const Bytes ch3 = {0x00, 0x90, 64, 90, 0x7F, 0x7F, 0xFF, 0x2F, 0x00};
    SongBench b(hmi_song(1, {{2, ch2}, {3, ch3}}));
    b.prime();
    b.tick(1.0);
    // Controller 108 acts inside the sequencer and is not passed on: the tick holds the two
    // releases and nothing else.
    EXPECT_EQ(b.tick(1.0), (std::vector<uint32_t>{midi(0x92, 60, 0), midi(0x92, 62, 0)}));
    ASSERT_EQ(b.song().notes.size(), 1u);
    EXPECT_EQ(b.song().notes[0].note, 64);
}

TEST(Sequencer, PauseSilencesAndHoldsTime)
{
    const Bytes events = {0x00, 0x90, 60, 90, 0x7F, 0x00, 0x91, 62, 90, 0x7F, // notes on ch 0
                          0x02, 0xC0, 0x05, 0x01, 0xFF, 0x2F, 0x00};
    SongBench b(hmi_song(1, {{0, events}}));
    b.prime();
    b.tick(1.0);
    // What the pause hook does: flag the song and silence it.
    b.song().paused = true;
    b.song().silence(b.audio.music);
    // `silence` also empties the note list, which is why no further release for 60 or 62 shows up
    // when the song ends below.
    EXPECT_EQ(b.take(), concat({midi(0x90, 60, 0), midi(0x90, 62, 0)}, all_notes_off()));
    EXPECT_EQ(b.tick(10.0), std::vector<uint32_t>{});
    EXPECT_EQ(b.song().tick_acc, 0.0) << "no time accumulates while paused";
    b.audio.midi_master_volume = 0.5f;
    EXPECT_EQ(b.tick(1.0), channel_volumes(std::vector<uint8_t>(16, 50)))
        << "a paused song still takes the master volume";
    b.song().paused = false;
    // The program change is due on song tick 3 and the end on tick 4. One tick was played before
    // the pause and the 11 seconds during it don't count, so they fall on calls 2 and 3.
    EXPECT_EQ(b.run(4), concat(at(2, {midi(0xC0, 5)}), at(3, all_notes_off())))
        << "the song goes on where it was paused";
}

TEST(Sequencer, StopSilencesAndDropsTheSong)
{
    const Bytes events = {0x00, 0x90, 60, 90, 0x7F, 0x00, 0x64, 90, 0x7F, 0x7F, 0xFF, 0x2F, 0x00};
    SongBench b(hmi_song(1, {{5, events}}));
    b.prime();
    b.tick(1.0);
    // Releases the sounding notes in the order they started, then sends all-notes-off, and empties
    // `audio.song`.
    game::Song::stop(b.audio);
    EXPECT_FALSE(b.audio.song);
    EXPECT_EQ(b.take(), concat({midi(0x95, 60, 0), midi(0x95, 100, 0)}, all_notes_off()));
    game::Song::stop(b.audio);
    game::Song::tick(b.audio, 1.0);
    EXPECT_EQ(b.take(), std::vector<uint32_t>{}) << "without a song nothing happens";
}

TEST(Sequencer, SongsThatEndAtOnce)
{
    {
        SongBench b(hmi_song(1, {}));
        b.prime();
        EXPECT_EQ(b.tick(1.0), all_notes_off()) << "no tracks: finished by the first tick";
        EXPECT_TRUE(b.song().finished);
    }
    {
        // With no music device the song still advances and ends on time.
        game::Audio audio;
        audio.song = game::Song::parse(hmi_song(1, {{0, {0x03, 0xFF, 0x2F, 0x00}}}));
        // The end has a delta of 3 and so falls on tick 4: three seconds play three ticks and
        // leave the song running, and the next second finishes it.
        game::Song::tick(audio, 3.0);
        EXPECT_FALSE(audio.song->finished);
        game::Song::tick(audio, 1.0);
        EXPECT_TRUE(audio.song->finished);
    }
}

TEST(Sequencer, ZeroDeltaBurstIsSpreadOverTicks)
{
    // The track has no end event, so it finishes when its data runs out. The count must exceed
    // what one tick handles, or the burst would not be split.
    constexpr int EVENTS = 20000;
    Bytes events;
    for (int i = 0; i < EVENTS; ++i)
        events.insert(events.end(), {0x00, 0xC0, static_cast<uint8_t>(i & 0x7F)});
    SongBench b(hmi_song(1, {{0, events}}));
    b.prime();
    const size_t first = b.tick(1.0).size();
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, size_t(EVENTS)) << "one tick handles a bounded number of events";
    std::vector<uint32_t> rest;
    // The cap on calls keeps a song that never finishes from hanging the test.
    for (int k = 0; k < 20 && !b.song().finished; ++k)
        for (uint32_t m : b.tick(1.0))
            rest.push_back(m);
    EXPECT_TRUE(b.song().finished);
    EXPECT_EQ(first + rest.size(), size_t(EVENTS) + 16);
    // The last 16 messages are all-notes-off, so the one at size - 17 is the final program change,
    // 19999 & 0x7F = 31.
    EXPECT_EQ(rest[rest.size() - 17], midi(0xC0, (EVENTS - 1) & 0x7F)) << "none lost";
}

TEST(Sequencer, RandomEventDataStaysInsideTheSong)
{
    // Garbage event data of every length up to 64 bytes: the reads past the end give zeros (the
    // sanitizer build watches them) and every message carries the track's channel.
    uint32_t seed = 12345;
    for (int n = 0; n < 300; ++n) {
        SCOPED_TRACE(n);
        Bytes events(static_cast<size_t>(n % 65));
        for (uint8_t& byte : events) {
            // The unsigned product wraps by definition, so the bytes are the same in every run and
            // a failing `n` can be repeated. The byte is taken from bit 16 up because the low bits
            // of such a generator repeat after short periods.
            seed = seed * 1103515245u + 12345u;
            byte = static_cast<uint8_t>(seed >> 16);
        }
        // A zero delta makes the first garbage event due on the first tick.
        events.insert(events.begin(), 0x00);
        SongBench b(hmi_song(1, {{0x06, events}}));
        // Also keeps the volume messages, which go to fifteen channels, out of the channel check
        // below.
        b.prime();
        for (int k = 0; k < 64 && !b.song().finished; ++k)
            for (uint32_t m : b.tick(1000.0)) {
                // The status is the low byte of a message and the controller number the next one.
                // Controller 123 is exempt, because the song's end sends it beyond the track's own
                // channel.
                const bool all_channels = (m & 0xF0) == 0xB0 && ((m >> 8) & 0xFF) == 123;
                EXPECT_TRUE(all_channels || (m & 0x0F) == 6u) << std::hex << m;
            }
    }
}

// A Vm without boot running an endless loop, so only emulated time moves the song.
TEST(Sequencer, RunLoopPlaysTheSongInEmulatedTime)
{
    auto vm = std::make_unique<game::Vm>();
    // EB FE is an x86 jump to itself.
    ASSERT_EQ(qvtools::load_flat(vm->cpu, {0xEB, 0xFE}, 0x401000, 0x300000), "");
    game::write_interrupt_stubs(vm->cpu);
    game::MachineHost host(vm->machine);
    vm->ips = 1000000.0;

    auto log = std::make_shared<MidiLog>();
    game::Audio& audio = vm->machine.audio;
    audio.music = qvtest::recording_midi_output(log);
    // At ten ticks a second: note 60 from 0.1 s to 0.4 s, note 62 from 0.4 s, the end at 0.5 s.
    audio.song = game::Song::parse(hmi_song(
        10, {{0x02, {0x00, 0xC7, 0x05, 0x00, 0x9F, 0x3C, 0x64, 0x02, 0x03, 0x3E, 0x50, 0x00, 0x01,
                     0xFF, 0x2F, 0x00}}}));
    ASSERT_TRUE(audio.song);

    // Nothing primes this song, so the volume messages stand at the front of the log.
    const std::vector<uint32_t> before_end =
        concat(channel_volumes(std::vector<uint8_t>(16, 100)),
               {midi(0xC2, 5), midi(0x92, 60, 100), midi(0x92, 60, 0), midi(0x92, 62, 80)});
    // 0.45 s lies midway between tick 4 at 0.4 s and the end at 0.5 s, so a slice may overshoot by
    // a little without changing the expected messages.
    while (vm->machine.clock < 0.45)
        ASSERT_TRUE(game::run_slice(*vm, host).is_continue());
    EXPECT_EQ(log->calls, before_end);
    EXPECT_FALSE(audio.song->finished);
    // Running on to 1.0 s also shows that the finished song sends nothing more.
    while (vm->machine.clock < 1.0)
        ASSERT_TRUE(game::run_slice(*vm, host).is_continue());
    EXPECT_EQ(log->calls, concat(concat(before_end, {midi(0x92, 62, 0)}), all_notes_off()));
    EXPECT_TRUE(audio.song->finished);
}

} // namespace
