// qv-label: sound
// The music output selection on recording outputs: the decision table with its failures and
// their texts, the song moved to the new output, the queue restarted, the Windows MIDI output's
// message packing, and the release order of drop_vm.
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/vm.h"
#include "sound/audio.h"
#include "sound/music_select.h"
#include "sound/song.h"
#include "tests/support/hmi_builder.h"
#include "tests/support/recording_midi.h"
#include "tests/support/temp_dir.h"

namespace {

using game::MusicKind;
using qvtest::LOG_CLOSE;
using qvtest::LOG_RESET;
using qvtest::all_notes_off;
using qvtest::midi;
using qvtest::MidiLog;

// Runs game::restart_music_output on a game::Vm whose old and new outputs write into separate
// logs, then checks what was released, what was opened and what state is left. SelectBench gives
// the machine marked queue, carry and clock values; its restart() takes openers that decide which
// output can be had and hands back the text printed on stderr. The table test covers the choice
// itself, the song tests add a playing or a finished song, and the last two tests work on the
// Windows MIDI output and on drop_vm directly. Order matters in the logs: silence comes first,
// then the reset, then the close.
const std::string NO_ROMS = "No complete supported SC-55 / SC-55mkII ROM set";

// The references m and audio point into *vm, so vm has to stay ahead of them: members are
// initialised in declaration order. Replacing the Vm would leave both dangling.
struct SelectBench {
    std::unique_ptr<game::Vm> vm = std::make_unique<game::Vm>();
    game::Machine& m = vm->machine;
    game::Audio& audio = m.audio;
    std::shared_ptr<MidiLog> old_log = std::make_shared<MidiLog>();
    std::shared_ptr<MidiLog> midi_log = std::make_shared<MidiLog>();
    std::shared_ptr<MidiLog> sc55_log = std::make_shared<MidiLog>();

    explicit SelectBench(MusicKind running)
    {
        // None needs no branch: the output then stays as the new Vm made it. Both recording
        // outputs write to old_log, which keeps what happens to the running output apart from what
        // happens to a new one.
        if (running == MusicKind::WindowsMidi)
            audio.music = qvtest::recording_midi_output(old_log);
        else if (running == MusicKind::Sc55Worker)
            audio.music = qvtest::recording_sc55_output(old_log);
        // Marker values that a restart must wipe out. An untouched queue still has its 1000
        // samples of 0.5, a restarted one has 0 or 3528 zeros.
        vm->last_instant = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        audio.frame_carry = 12.5;
        audio.queue->samples.assign(1000, 0.5f);
    }
    // Runs the selection and returns what it printed.
    std::string restart(const game::MusicOpeners& openers)
    {
        // Googletest allows one stderr capture at a time, so GetCapturedStderr has to end this one
        // before the next call.
        testing::internal::CaptureStderr();
        game::restart_music_output(*vm, openers);
        return testing::internal::GetCapturedStderr();
    }
};

TEST(MusicSelect, DecisionTableAndFailures)
{
    struct Case {
        const char* name;
        MusicKind running;
        bool want_sc55;
        bool active;
        bool midi_opens;
        std::optional<std::string> sc55_error;
        MusicKind want_kind;
        std::string want_error; // empty: no failure line
        bool want_change;       // the old output released, the queue restarted
        // Whether last_instant is emptied. A failed attempt empties it too, though it leaves the
        // queue and the old output alone, so this cannot be folded into want_change.
        bool want_anchor_reset;
    };
    // With None running and no MIDI device, the selection stays quiet: no text and no anchor
    // reset. With the SC-55 running, the same missing device counts as a failure and puts the
    // setting back.
    const Case cases[] = {
        {"Windows MIDI wanted, None running, no device: nothing", MusicKind::None, false, true,
         false, {}, MusicKind::None, "", false, false},
        {"Windows MIDI wanted, None running: Windows MIDI comes back", MusicKind::None, false,
         true, true, {}, MusicKind::WindowsMidi, "", true, true},
        {"Windows MIDI wanted and running: nothing", MusicKind::WindowsMidi, false, true, true, {},
         MusicKind::WindowsMidi, "", false, false},
        {"SC-55 wanted and running: nothing", MusicKind::Sc55Worker, true, true, true, {},
         MusicKind::Sc55Worker, "", false, false},
        {"SC-55 wanted without an audio stream", MusicKind::WindowsMidi, true, false, true, {},
         MusicKind::WindowsMidi, game::SC55_NEEDS_AUDIO, false, true},
        {"SC-55 wanted, no ROMs", MusicKind::WindowsMidi, true, true, true, NO_ROMS,
         MusicKind::WindowsMidi, NO_ROMS, false, true},
        {"SC-55 wanted from None, no ROMs", MusicKind::None, true, true, true, NO_ROMS,
         MusicKind::None, NO_ROMS, false, true},
        {"Windows MIDI wanted, no device: the SC-55 plays on", MusicKind::Sc55Worker, false, true,
         false, {}, MusicKind::Sc55Worker, game::NO_MIDI_DEVICE, false, true},
        {"SC-55 from Windows MIDI", MusicKind::WindowsMidi, true, true, true, {},
         MusicKind::Sc55Worker, "", true, true},
        {"SC-55 from None", MusicKind::None, true, true, true, {}, MusicKind::Sc55Worker, "", true,
         true},
        {"Windows MIDI from SC-55", MusicKind::Sc55Worker, false, true, true, {},
         MusicKind::WindowsMidi, "", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectBench b(c.running);
        b.m.music_sc55 = c.want_sc55;
        b.audio.active = c.active;
        const std::string printed = b.restart(
            qvtest::recording_openers(b.midi_log, c.midi_opens, b.sc55_log, c.sc55_error));

        EXPECT_EQ(b.audio.music.kind, c.want_kind);
        EXPECT_EQ(!b.vm->last_instant.has_value(), c.want_anchor_reset);
        if (c.want_error.empty()) {
            EXPECT_EQ(printed, "");
            EXPECT_EQ(b.m.music_sc55, c.want_sc55);
            EXPECT_EQ(b.m.music_status_text, "");
        } else {
            EXPECT_EQ(printed, "Cannot change music output: " + c.want_error + "\n");
            // A failed attempt sets music_sc55 back to match the output in use. SC-55 wanted from
            // None without ROMs starts as true and ends as false.
            EXPECT_EQ(b.m.music_sc55, c.running == MusicKind::Sc55Worker)
                << "the setting shows what runs";
            EXPECT_EQ(b.m.music_status_text, game::MUSIC_OUTPUT_FAILED);
        }
        if (c.want_change) {
            // Restarted with the prefill: 2 x floor(0.04 x 44100) zeros before SC-55 music.
            const size_t prefill = c.want_kind == MusicKind::Sc55Worker ? 3528 : 0;
            EXPECT_EQ(b.audio.queue->samples.size(), prefill);
            for (float v : b.audio.queue->samples)
                ASSERT_EQ(v, 0.0f);
            EXPECT_EQ(b.audio.frame_carry, 0.0);
            if (c.running != MusicKind::None) {
                // Releasing the Windows MIDI output logs a reset before the close; the SC-55
                // output logs the close alone.
                std::vector<uint32_t> released = {LOG_RESET, LOG_CLOSE};
                if (c.running == MusicKind::Sc55Worker)
                    released = {LOG_CLOSE};
                EXPECT_EQ(b.old_log->calls, released) << "the old output is released";
            }
        } else {
            EXPECT_EQ(b.audio.queue->samples.size(), 1000u);
            EXPECT_EQ(b.audio.frame_carry, 12.5);
            EXPECT_EQ(b.old_log->calls, std::vector<uint32_t>{}) << "the old output runs on";
            EXPECT_EQ(b.midi_log->calls, std::vector<uint32_t>{}) << "nothing of the attempt stays";
            // Compares with the running kind instead of the table's want_kind, so a row that
            // contradicts itself fails here.
            EXPECT_EQ(b.audio.music.kind, c.running);
        }
    }
}

// Takes the host's real openers in place of recording ones, so the result depends on how the
// program was built. A build with the SC-55 would need other expectations.
TEST(MusicSelect, ThisBuildHasNoSc55)
{
    SelectBench b(MusicKind::WindowsMidi);
    b.m.music_sc55 = true;
    // With active false the selection would fail with SC55_NEEDS_AUDIO instead, and the text of
    // the build's own opener would not be seen.
    b.audio.active = true;
    const std::string printed = b.restart(game::host_music_openers());
    EXPECT_EQ(printed, std::string("Cannot change music output: ") + game::SC55_NOT_BUILT + "\n");
    EXPECT_EQ(b.audio.music.kind, MusicKind::WindowsMidi);
    EXPECT_FALSE(b.m.music_sc55);
}

// A song with two notes sounding on channel 1 after its first tick, ending much later.
std::vector<uint8_t> two_note_song()
{
    // The second note (62, 90) has no status byte and runs on the 0x90 of the first. The channel
    // comes from the track's number 1, not from the status byte, which is why the note-offs
    // expected later start with 0x91.
    return qvtest::hmi_song(
        1, {{1, {0x00, 0x90, 60, 90, 0x7F, 0x00, 62, 90, 0x7F, 0x7F, 0xFF, 0x2F, 0x00}}});
}

TEST(MusicSelect, SongMovesToTheNewOutput)
{
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        SelectBench b(MusicKind::WindowsMidi);
        b.audio.song = game::Song::parse(two_note_song());
        game::Song::tick(b.audio, 1.0);
        b.audio.song->paused = paused;
        // The tick above has already sent messages for the two notes. Clearing the log leaves just
        // what the selection sends.
        b.old_log->calls.clear();
        b.m.music_sc55 = true;
        b.audio.active = true;
        EXPECT_EQ(b.restart(qvtest::recording_openers(b.midi_log, true, b.sc55_log, {})), "");

        // In MIDI a note-on with velocity 0 ends the note, so these two silence keys 60 and 62
        // before the general all-notes-off messages.
        std::vector<uint32_t> want_old = {midi(0x91, 60, 0), midi(0x91, 62, 0)};
        for (uint32_t m : all_notes_off())
            want_old.push_back(m);
        want_old.push_back(LOG_RESET);
        want_old.push_back(LOG_CLOSE);
        EXPECT_EQ(b.old_log->calls, want_old) << "silenced through the old output, then released";

        ASSERT_TRUE(b.audio.song);
        const game::Song& s = *b.audio.song;
        // A second parse of the same bytes supplies the start position and delta, so the test need
        // not know where parsing leaves a track.
        const std::optional<game::Song> fresh = game::Song::parse(two_note_song());
        EXPECT_EQ(s.paused, paused);
        EXPECT_TRUE(s.notes.empty());
        EXPECT_EQ(s.tick_acc, 0.0);
        // The finished-song test sees 1.0 here after a tick. The -1 marks a song whose volumes
        // have not been sent yet, which makes the next tick send them.
        EXPECT_EQ(s.applied_master, -1.0f);
        ASSERT_EQ(s.tracks.size(), 1u);
        EXPECT_EQ(s.tracks[0].pos, fresh->tracks[0].pos) << "restarted from its beginning";
        EXPECT_EQ(s.tracks[0].delta, fresh->tracks[0].delta);

        // The first tick on the new output sets the channel volumes again.
        EXPECT_EQ(b.sc55_log->calls, std::vector<uint32_t>{});
        // The paused run expects the same 15 messages as the playing one: the new output gets its
        // volumes even while the song is paused.
        game::Song::tick(b.audio, 0.0);
        EXPECT_EQ(b.sc55_log->calls.size(), 15u);
    }
}

TEST(MusicSelect, FinishedSongIsNotRestarted)
{
    SelectBench b(MusicKind::Sc55Worker);
    // The track holds nothing but an end-of-track event (FF 2F 00) at delta 0, so one tick
    // finishes the song.
    b.audio.song = game::Song::parse(qvtest::hmi_song(1, {{0, {0x00, 0xFF, 0x2F, 0x00}}}));
    game::Song::tick(b.audio, 1.0);
    ASSERT_TRUE(b.audio.song->finished);
    b.old_log->calls.clear();
    b.m.music_sc55 = false;
    EXPECT_EQ(b.restart(qvtest::recording_openers(b.midi_log, true, b.sc55_log, {})), "");
    ASSERT_TRUE(b.audio.song);
    EXPECT_TRUE(b.audio.song->finished);
    EXPECT_EQ(b.audio.song->applied_master, 1.0f) << "the same song, not a fresh parse";
    // No note was sounding, so no single note-offs come before the all-notes-off messages.
    std::vector<uint32_t> want_old = all_notes_off();
    want_old.push_back(LOG_CLOSE);
    EXPECT_EQ(b.old_log->calls, want_old);
    game::Song::tick(b.audio, 5.0);
    EXPECT_EQ(b.midi_log->calls, std::vector<uint32_t>{});
}

TEST(MusicSelect, WindowsMidiPacksShortMessages)
{
    auto log = std::make_shared<MidiLog>();
    {
        game::MusicOutput out = qvtest::recording_midi_output(log);
        EXPECT_EQ(out.kind, MusicKind::WindowsMidi);
        const uint8_t msg[3] = {0x93, 0x40, 0x7F};
        // The first byte goes lowest: 93 40 7F becomes 0x7F4093, its first two bytes give 0x4093,
        // and the status alone gives 0x93.
        out.send(msg, 3);
        out.send(msg, 2);
        out.send(msg, 1);
    }
    // The inner scope has ended the output's life by now, which is why the reset and the close are
    // already in the log.
    EXPECT_EQ(log->calls, (std::vector<uint32_t>{0x7F4093, 0x4093, 0x93, LOG_RESET, LOG_CLOSE}));

    game::MusicOutput none;
    const uint8_t msg[1] = {0xFE};
    none.send(msg, 1); // dropped
    EXPECT_FALSE(game::open_windows_midi(qvtest::recording_openers(log, false, log, {})));
}

TEST(MusicSelect, DropVmReleasesInOrder)
{
    qvtest::TempDir dir;
    qvtest::write_text_file(dir.path() / "A.TXT", "x");
    auto vm = std::make_unique<game::Vm>();
    game::Machine& m = vm->machine;
    std::optional<game::HostFile> file = game::HostFile::open_read(dir.path() / "A.TXT");
    ASSERT_TRUE(file);
    // Noted before the HostFile moves into the machine, so that the system can be asked about the
    // descriptor after its owner is gone.
    const int fd = file->fd();
    m.files[5] = game::OpenFile{"A.TXT", std::nullopt, std::move(*file)};
    m.audio.voices[0].sample = std::make_shared<const game::SampleData>(10, 128);
    m.audio.song = game::Song::parse(two_note_song());
    // A weak pointer watches the queue without keeping it alive; a shared one would make the later
    // expired() checks fail.
    std::weak_ptr<game::AudioQueue> queue = m.audio.queue;

    auto log = std::make_shared<MidiLog>();
    bool checked = false;
    // Runs inside drop_vm at the moment the music output closes, so it sees which parts are
    // already gone. The checked flag catches a close that did not come, since the expectations in
    // here would then be skipped without a failure.
    log->on_close = [&] {
        checked = true;
        // F_GETFD on a closed descriptor returns -1, so this reads as "the file is closed by now".
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "open DOS files are closed before the sound state";
        EXPECT_TRUE(m.audio.voices.empty());
        EXPECT_FALSE(m.audio.song);
        EXPECT_FALSE(queue.expired()) << "the queue goes after the music output";
    };
    m.audio.music = qvtest::recording_midi_output(log);
    game::drop_vm(*vm);
    EXPECT_TRUE(checked);
    EXPECT_EQ(log->calls, (std::vector<uint32_t>{LOG_RESET, LOG_CLOSE}));
    EXPECT_TRUE(queue.expired());
    EXPECT_EQ(m.audio.music.kind, MusicKind::None);
    vm.reset(); // what is left goes without releasing anything twice
}

} // namespace
