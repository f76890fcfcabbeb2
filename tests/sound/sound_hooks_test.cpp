// qv-label: sound
// The sixteen Sounds natives, each entered through its hook trap on the guest bench with its
// arguments where the game passes them (EAX the Sounds object, EDX, EBX, ECX, then the stack),
// checking its return (EIP, ESP, EAX), the game's tables in guest memory and the sound state.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "machine/hooks.h"
#include "machine/timer_events.h"
#include "native/mod.h"
#include "sound/sound_hooks.h"
#include "tests/support/guest_bench.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using game::SampleVoice;
using x86::Cpu;

// The value 1 that SetUp writes to this object's first dword lets samples play; the refusal test
// writes 0 there to turn sound off.
constexpr uint32_t OBJECT = 0x500000;   // the game's Sounds object: its first dword is sound-on
constexpr uint32_t SAMPLE = 0x510000;   // sample bytes
constexpr uint32_t SONG = 0x520000;     // a song image
constexpr uint32_t RETURN_TO = qvtest::BENCH_CODE_BASE; // a HLT
// Loaded into EAX before a call: a routine without a result must hand it back, while one that
// returns 0, 1 or -1 must replace it.
constexpr uint32_t UNCHANGED = 0xC0FFEE00;

// Addresses as linked, which must match the link fields of the hook table rows; call() adds
// x86::LINK_BASE to get the EIP at which a routine is entered.
enum Link : uint32_t {
    BOOT_SOS = 0x6654C,
    INIT_SYSTEM = 0x66954,
    UNINIT_SYSTEM = 0x66B84,
    SET_PATCH_BANKS = 0x66C00,
    PLAY_SAMPLE = 0x66C3C,
    SAMPLE_STOP = 0x66CE8,
    SAMPLE_DONE = 0x66D20,
    SET_SAMPLE_VOLUME = 0x66D4C,
    SET_SAMPLE_PAN_VOL = 0x66D8C,
    SAMPLE_MASTER_VOLUME = 0x66DE8,
    PLAY_SONG = 0x66DEC,
    MIDI_MASTER_VOLUME = 0x66E3C,
    SONG_PAUSE = 0x66E4C,
    SONG_RESUME = 0x66E5C,
    SONG_DONE = 0x66E6C,
    SONG_END = 0x66E84,
};

using Messages = std::vector<std::vector<uint8_t>>;

// Holds a reference to the log, not a log of its own, so the messages stay readable through the
// fixture after the device has been moved into the audio state.
struct RecordingDevice : game::MusicDevice {
    explicit RecordingDevice(Messages& log) : log_(log) {}
    void send(const uint8_t* bytes, size_t length) override
    {
        log_.emplace_back(bytes, bytes + length);
    }
    Messages& log_;
};

// One controller 123 message for each MIDI channel, in ascending order; channel 9 gives {0xB9,
// 123, 0}. Tests compare whole logs, so the order matters.
Messages all_notes_off()
{
    Messages m;
    for (uint8_t ch = 0; ch < 16; ++ch)
        m.push_back({static_cast<uint8_t>(0xB0 | ch), 123, 0});
    return m;
}

// Joins the bench to a recording MIDI device, so a test can drive a native through call() and then
// look at guest memory, audio() and the sent messages. Each test gets a fresh fixture, and so an
// empty log.
class SoundHooks : public testing::Test {
  protected:
    void SetUp() override
    {
        bench.load({0xF4}); // HLT: where every call returns to
        // Registers the first sixteen rows of the table, so the Sounds natives have to stay at its
        // front for these tests to reach them.
        for (size_t i = 0; i < 16; ++i) {
            const game::HookRow& row = game::HOOK_TABLE[i];
            game::register_hook(bench.machine, cpu(), row.link, row.name, row.reg_args,
                                row.returns_eax, row.native);
        }
        x86::write_u32(cpu(), OBJECT, 1);
        audio().music.kind = game::MusicKind::WindowsMidi;
        audio().music.device = std::make_unique<RecordingDevice>(sent);
    }
    Cpu& cpu() { return bench.cpu; }
    game::Audio& audio() { return bench.machine.audio; }
    SampleVoice& voice(size_t c) { return audio().voices[c]; }

    // Calls the routine at `link` as the game does: the stack arguments pushed last first, the
    // return address, the registers. Checks the return to the caller with `pops` dwords popped
    // and the registers the natives never touch; returns EAX.
    uint32_t call(uint32_t link, uint32_t eax, uint32_t edx, uint32_t ebx, uint32_t ecx,
                  std::initializer_list<uint32_t> stack = {}, unsigned pops = 0)
    {
        uint32_t esp = qvtest::BENCH_STACK_TOP;
        std::vector<uint32_t> args(stack);
        // Counting down with the test before the decrement ends at index 0 without wrapping the
        // unsigned counter. args[0] is pushed last and lies directly above the return address.
        for (size_t i = args.size(); i-- > 0;) {
            esp -= 4;
            x86::write_u32(cpu(), esp, args[i]);
        }
        esp -= 4;
        x86::write_u32(cpu(), esp, RETURN_TO);
        cpu().regs[x86::ESP] = esp;
        cpu().regs[x86::EAX] = eax;
        cpu().regs[x86::EDX] = edx;
        cpu().regs[x86::EBX] = ebx;
        cpu().regs[x86::ECX] = ecx;
        // Recognisable patterns in the registers that carry no argument, so the checks after the
        // run show whether a native disturbed them.
        cpu().regs[x86::ESI] = 0x51515151;
        cpu().regs[x86::EDI] = 0xD1D1D1D1;
        cpu().regs[x86::EBP] = 0xB1B1B1B1;
        cpu().eip = link + x86::LINK_BASE;
        const x86::StepResult r = bench.run(10);
        EXPECT_TRUE(r.is(x86::StopReason::Halt)) << x86::stop_reason_text(r);
        // HLT is one byte long and EIP has moved past it, which shows that the native returned to
        // exactly RETURN_TO.
        EXPECT_EQ(cpu().eip, RETURN_TO + 1);
        // The return address takes 4 bytes and each popped argument 4 more: play() pops 5, so ESP
        // ends 24 bytes above its value at entry.
        EXPECT_EQ(cpu().regs[x86::ESP], esp + 4 + 4 * pops);
        EXPECT_EQ(cpu().regs[x86::EDX], edx);
        EXPECT_EQ(cpu().regs[x86::EBX], ebx);
        EXPECT_EQ(cpu().regs[x86::ECX], ecx);
        EXPECT_EQ(cpu().regs[x86::ESI], 0x51515151u);
        EXPECT_EQ(cpu().regs[x86::EDI], 0xD1D1D1D1u);
        EXPECT_EQ(cpu().regs[x86::EBP], 0xB1B1B1B1u);
        return cpu().regs[x86::EAX];
    }

    // Sounds::QVsosPlaySample: channel, length, sample address; volume, repeats, pan.
    uint32_t play(uint32_t channel, uint32_t length, int16_t volume, uint32_t pan,
                  int32_t repeats = 0, uint32_t addr = SAMPLE)
    {
        // The first two stack dwords and the upper halves of volume and pan are filler that must
        // not affect the result. Going through uint16_t keeps a negative volume from spreading
        // over that filler: -5 becomes 0xDEADFFFB.
        return call(PLAY_SAMPLE, OBJECT, channel, length, addr,
                    {0xAAAAAAAA, 0xBBBBBBBB, static_cast<uint32_t>(static_cast<uint16_t>(volume)) |
                                                 0xDEAD0000u,
                     static_cast<uint32_t>(repeats), pan | 0xBEEF0000u},
                    5);
    }

    uint32_t handle(uint32_t c) { return x86::read_u32(cpu(), game::SAMPLE_HANDLE_TABLE + 4 * c); }

    qvtest::GuestBench bench;
    Messages sent;
};

TEST_F(SoundHooks, InitWritesTheTablesAndInstallsTheTimerOnce)
{
    // Both tables start with junk, so the values found after the call must have been written by
    // init and can't be left over from zeroed memory.
    for (uint32_t c = 0; c < 16; ++c) {
        x86::write_u32(cpu(), game::SAMPLE_HANDLE_TABLE + 4 * c, 0x12345678);
        x86::write_u32(cpu(), game::SAMPLE_CHANNEL_TABLE + 4 * c, 0x9ABCDEF0);
    }
    // EDX carries the mode: 1 leaves the sound-on dword at 0, and the later INIT_SYSTEM call with
    // EDX 0 sets it to 1.
    EXPECT_EQ(call(BOOT_SOS, OBJECT, 1, 0, 0), 0u);
    EXPECT_EQ(x86::read_u32(cpu(), OBJECT), 0u) << "mode 1: sound off";
    for (uint32_t c = 0; c < 16; ++c) {
        EXPECT_EQ(handle(c), 0xFFFFFFFFu);
        EXPECT_EQ(x86::read_u32(cpu(), game::SAMPLE_CHANNEL_TABLE + 4 * c), 0u);
    }
    ASSERT_EQ(bench.machine.timer_events.size(), 1u);
    const game::TimerEvent& e = bench.machine.timer_events[0];
    EXPECT_EQ(e.hz, 40.0);
    EXPECT_EQ(e.addr, 0x467C06u);
    EXPECT_TRUE(e.active);
    EXPECT_FALSE(e.busy);
    // The handler address also goes into guest memory, in a pointer table at 0xF0C00 with one
    // dword for each timer slot.
    EXPECT_EQ(x86::read_u32(cpu(), 0xF0C00), 0x467C06u);
    const uint8_t stub[11] = {0xFF, 0x15, 0x00, 0x0C, 0x0F, 0x00, 0x0F, 0xFF, 0x10, 0x01, 0xCF};
    for (uint32_t i = 0; i < 11; ++i)
        EXPECT_EQ(x86::read_u8(cpu(), 0xF0900 + i), stub[i]) << i;

    // The other init hook pops its four stack dwords; the timer stays single.
    EXPECT_EQ(call(INIT_SYSTEM, OBJECT, 0, 0, 0, {1, 2, 3, 4}, 4), 0u);
    EXPECT_EQ(x86::read_u32(cpu(), OBJECT), 1u);
    EXPECT_EQ(bench.machine.timer_events.size(), 1u);
}

// A slot whose active flag is clear is reused in place: the vector keeps its size of 2, and slot 1
// receives the handler while slot 0 stays occupied.
TEST_F(SoundHooks, TimerTakesTheFirstFreeSlot)
{
    bench.machine.timer_events.resize(2);
    bench.machine.timer_events[0] = {70.0, 0x401234, 0.0, false, true};
    bench.machine.timer_events[1] = {0.0, 0, 0.0, false, false};
    call(BOOT_SOS, OBJECT, 0, 0, 0);
    ASSERT_EQ(bench.machine.timer_events.size(), 2u);
    EXPECT_EQ(bench.machine.timer_events[1].addr, 0x467C06u);
    // The guest addresses follow from the slot number: slot 1's pointer is at 0xF0C00 + 4, and its
    // stub starts 16 bytes after the first, at 0xF0910. Offsets 2 and 8 in that stub are the next
    // two addresses checked.
    EXPECT_EQ(x86::read_u32(cpu(), 0xF0C04), 0x467C06u);
    EXPECT_EQ(x86::read_u32(cpu(), 0xF0912), 0xF0C04u);
    EXPECT_EQ(x86::read_u8(cpu(), 0xF0918), 0x11) << "trap 0x111";
}

// With every slot active there is no room for another timer. EXPECT_DEATH runs the call in a child
// process, so the abort doesn't end the test program.
TEST_F(SoundHooks, TimerTableOverflowEndsTheProgram)
{
    for (uint32_t k = 0; k < game::MAX_EVENTS; ++k)
        bench.machine.timer_events.push_back({10.0, 0x401000 + k, 0.0, false, true});
    EXPECT_DEATH(call(BOOT_SOS, OBJECT, 0, 0, 0), "assertion failed: k < MAX_EVENTS");
}

TEST_F(SoundHooks, PlaySampleStartsAVoice)
{
    const std::vector<uint8_t> bytes = {10, 20, 30, 40, 50};
    x86::write_bytes(cpu(), SAMPLE, bytes);
    // The channel table entry becomes the voice's tag as a signed number: 0xFFFFFFF9 reads as -7.
    x86::write_u32(cpu(), game::SAMPLE_CHANNEL_TABLE + 4 * 5, 0xFFFFFFF9);
    EXPECT_EQ(play(5, 5, 32767, 0, 3), 5u);
    // Overwriting the guest's first byte after the call proves that the voice holds its own copy,
    // since the comparison below still expects 10 there.
    x86::write_u8(cpu(), SAMPLE, 99); // the game may reuse its buffer at once
    const SampleVoice& v = voice(5);
    ASSERT_FALSE(v.is_free());
    EXPECT_EQ(*v.sample, bytes);
    EXPECT_EQ(v.position, 0.0);
    EXPECT_EQ(v.rate, 11025.0);
    EXPECT_EQ(v.loops, 3);
    EXPECT_EQ(v.tag, -7);
    EXPECT_EQ(handle(5), 5u);

    struct Case {
        const char* name;
        int16_t volume;
        uint32_t pan;
        float left;
        float right;
    };
    const float half = 16384.0f / 32767.0f;
    // The gain of a side is volume / 32767 times its pan share. The right share is twice pan /
    // 65535, at most 1, so pan 32767 gives about 0.99998 on the right while the left is already
    // full.
    const Case cases[] = {
        {"pan 0: full left", 32767, 0, 1.0f, 0.0f},
        {"pan 65535: full right", 32767, 65535, 0.0f, 1.0f},
        {"pan 32767: nearly both", 32767, 32767, 1.0f, 2.0f * (32767.0f / 65535.0f)},
        {"half volume", 16384, 0, half, 0.0f},
        {"negative volume: silent", -5, 32767, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(play(2, 5, c.volume, c.pan), 2u);
        EXPECT_FLOAT_EQ(voice(2).gain_left, c.left);
        EXPECT_FLOAT_EQ(voice(2).gain_right, c.right);
    }

    // A busy channel restarts from 0 with the new sample.
    voice(5).position = 3.0;
    // The new sample is shorter than the position just set, so a restart that kept the position
    // would begin at 3 in a sample of 2 bytes.
    x86::write_bytes(cpu(), SAMPLE, std::vector<uint8_t>{7, 8});
    play(5, 2, 100, 0);
    EXPECT_EQ(voice(5).position, 0.0);
    EXPECT_EQ(*voice(5).sample, (std::vector<uint8_t>{7, 8}));
}

TEST_F(SoundHooks, PlaySampleRefusals)
{
    struct Case {
        const char* name;
        uint32_t channel;
        uint32_t length;
        uint32_t sound_on;
    };
    // Channel 0x80000000 is negative when read as signed, so a signed comparison with 16 would let
    // it through. Channel 3 is valid, which leaves length or the sound-on dword as the only reason
    // for those refusals.
    const Case cases[] = {
        {"length 0", 3, 0, 1},
        {"channel 16", 16, 8, 1},
        {"channel far above", 0x80000000, 8, 1},
        {"sound off", 3, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        x86::write_u32(cpu(), OBJECT, c.sound_on);
        // Byte 12 is the handle slot of channel 3. The marker 0x77 must survive, because a refused
        // call returns -1 without writing to the table.
        x86::write_u32(cpu(), game::SAMPLE_HANDLE_TABLE + 12, 0x77);
        EXPECT_EQ(play(c.channel, c.length, 1000, 0), 0xFFFFFFFFu);
        for (const SampleVoice& v : audio().voices)
            EXPECT_TRUE(v.is_free());
        EXPECT_EQ(handle(3), 0x77u);
    }
}

// The copy ends at the guest's last byte rather than reading past it; it is never longer than
// the length asked for.
TEST_F(SoundHooks, PlaySampleCopiesWithinGuestMemory)
{
    // Guest memory ends at 0x4000000, so 8 bytes remain from this address and a request for 100 is
    // cut to 8.
    x86::write_u8(cpu(), 0x3FFFFF8, 0x42);
    play(1, 100, 1000, 0, 0, 0x3FFFFF8);
    ASSERT_FALSE(voice(1).is_free());
    EXPECT_EQ(voice(1).sample->size(), 8u);
    EXPECT_EQ((*voice(1).sample)[0], 0x42);
    // Masking 0x7FFFFF8 with 0x3FFFFFF gives 0x3FFFFF8, the same address as before, hence the same
    // 8 bytes.
    play(1, 100, 1000, 0, 0, 0x7FFFFF8); // the address is masked to the 64 MiB first
    EXPECT_EQ(voice(1).sample->size(), 8u);
}

TEST_F(SoundHooks, StopAndDone)
{
    x86::write_bytes(cpu(), SAMPLE, std::vector<uint8_t>(4, 128));
    play(15, 4, 1000, 0);
    // Channel numbers above 15 are clamped, not wrapped: 16 wrapped would mean channel 0, which is
    // free and would report 1.
    EXPECT_EQ(call(SAMPLE_DONE, UNCHANGED, 16, 0, 0), 0u) << "EDX 16 reports on channel 15";
    EXPECT_EQ(handle(15), 15u);
    // The clamp is unsigned, so 0xFFFFFFFF also lands on channel 15; treated as -1 it would not
    // stop this voice.
    EXPECT_EQ(call(SAMPLE_STOP, UNCHANGED, 0xFFFFFFFF, 0, 0), UNCHANGED);
    EXPECT_TRUE(voice(15).is_free());
    EXPECT_EQ(handle(15), 0xFFFFFFFFu);

    // The mixer frees a voice without touching the table; Done then clears the slot.
    play(4, 4, 1000, 0);
    // The carried frames give advance() something to mix although no time passes, enough to run
    // the four-byte sample to its end.
    audio().frame_carry = 64;
    audio().advance(0.0, true);
    ASSERT_TRUE(voice(4).is_free());
    EXPECT_EQ(handle(4), 4u);
    EXPECT_EQ(call(SAMPLE_DONE, UNCHANGED, 4, 0, 0), 1u);
    EXPECT_EQ(handle(4), 0xFFFFFFFFu);
    // Asking again about a finished channel still answers 1, so the answer doesn't depend on the
    // slot having held a handle.
    EXPECT_EQ(call(SAMPLE_DONE, UNCHANGED, 4, 0, 0), 1u);
}

TEST_F(SoundHooks, VolumeAndPan)
{
    struct Case {
        const char* name;
        uint32_t link;
        bool playing;
        float left, right;  // before
        uint32_t ebx, ecx;  // SetSampleVolume: EBX volume; SetSamplePanVol: EBX pan, ECX volume
        float want_left, want_right;
    };
    const float third = 10922.0f / 32767.0f;
    // SetSampleVolume scales both gains so that the louder one becomes volume / 32767: 0.5 and
    // 0.25 at full volume become 1.0 and 0.5. Two zero gains have no ratio to keep and stay zero.
    // SetSamplePanVol ignores the old gains and sets both anew. Neither touches a voice without a
    // sample.
    const Case cases[] = {
        {"volume keeps the balance", SET_SAMPLE_VOLUME, true, 0.5f, 0.25f, 32767, 0, 1.0f, 0.5f},
        {"volume of a silent voice", SET_SAMPLE_VOLUME, true, 0.0f, 0.0f, 32767, 0, 0.0f, 0.0f},
        {"volume clamps a negative", SET_SAMPLE_VOLUME, true, 0.5f, 0.25f, 0xFFFFFFFF, 0, 0.0f, 0.0f},
        {"volume clamps above 32767", SET_SAMPLE_VOLUME, true, 0.25f, 0.5f, 70000, 0, 0.5f, 1.0f},
        {"volume leaves a free voice", SET_SAMPLE_VOLUME, false, 0.5f, 0.25f, 32767, 0, 0.5f, 0.25f},
        {"pan right at a third", SET_SAMPLE_PAN_VOL, true, 1.0f, 1.0f, 0x1FFFF, 10922, 0.0f, third},
        {"pan left, negative volume", SET_SAMPLE_PAN_VOL, true, 1.0f, 1.0f, 0, 0x80000000, 0.0f, 0.0f},
        {"pan leaves a free voice", SET_SAMPLE_PAN_VOL, false, 0.3f, 0.3f, 0, 32767, 0.3f, 0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleVoice v;
        if (c.playing)
            v.sample = std::make_shared<const game::SampleData>(game::SampleData{1, 2});
        v.gain_left = c.left;
        v.gain_right = c.right;
        // Replacing the whole voice keeps the gains and sample of one case from reaching the next.
        voice(7) = v;
        EXPECT_EQ(call(c.link, UNCHANGED, 7, c.ebx, c.ecx), UNCHANGED);
        EXPECT_FLOAT_EQ(voice(7).gain_left, c.want_left);
        EXPECT_FLOAT_EQ(voice(7).gain_right, c.want_right);
    }
}

TEST_F(SoundHooks, MasterVolumesAndPatchBanks)
{
    // Only the low seven bits count: 200 - 128 = 72, so the volume becomes 72/127.
    EXPECT_EQ(call(MIDI_MASTER_VOLUME, UNCHANGED, 200, 0, 0), UNCHANGED);
    EXPECT_EQ(audio().midi_master_volume, 72.0f / 127.0f);
    setenv("QV_TRACE_SONG", "1", 1);
    testing::internal::CaptureStderr();
    call(MIDI_MASTER_VOLUME, UNCHANGED, 127, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[music] master volume 127/127\n");
    unsetenv("QV_TRACE_SONG");
    EXPECT_EQ(audio().midi_master_volume, 1.0f);

    // The requested volume of 0 has no effect: the sample master volume still reads 0.8
    // afterwards.
    EXPECT_EQ(call(SAMPLE_MASTER_VOLUME, UNCHANGED, 0, 0, 0), UNCHANGED);
    EXPECT_EQ(audio().sample_master_volume, 0.8f);
    EXPECT_EQ(call(SET_PATCH_BANKS, UNCHANGED, 0, 0, 0), 0u);
}

// Two sounding notes whose second and third fields are channel and key, so silencing them sends
// {0x92, 60, 0} and {0x99, 36, 0}.
game::Song song_with_notes()
{
    game::Song s;
    s.notes = {{5, 2, 60}, {1, 9, 36}};
    return s;
}

TEST_F(SoundHooks, PauseResumeDoneEnd)
{
    EXPECT_EQ(call(SONG_DONE, UNCHANGED, 0, 0, 0), 1u) << "no song";
    call(SONG_PAUSE, UNCHANGED, 0, 0, 0);
    EXPECT_TRUE(sent.empty()) << "no song: nothing sent";

    audio().song = song_with_notes();
    EXPECT_EQ(call(SONG_DONE, UNCHANGED, 0, 0, 0), 0u);
    EXPECT_EQ(call(SONG_PAUSE, UNCHANGED, 0, 0, 0), UNCHANGED);
    ASSERT_TRUE(audio().song);
    EXPECT_TRUE(audio().song->paused);
    EXPECT_TRUE(audio().song->notes.empty());
    // Sounding notes are silenced first, in list order, by note-on messages with velocity 0, and
    // the controls for all channels follow.
    Messages want = {{0x92, 60, 0}, {0x99, 36, 0}};
    for (const auto& m : all_notes_off())
        want.push_back(m);
    EXPECT_EQ(sent, want);
    sent.clear();
    // The first pause emptied the note list, so a second one has no single notes left to silence.
    call(SONG_PAUSE, UNCHANGED, 0, 0, 0);
    EXPECT_EQ(sent, all_notes_off()) << "paused again: the sixteen controls again";

    call(SONG_RESUME, UNCHANGED, 0, 0, 0);
    EXPECT_FALSE(audio().song->paused);
    // A song that has played out but is still loaded counts as done, just like no song at all.
    audio().song->finished = true;
    EXPECT_EQ(call(SONG_DONE, UNCHANGED, 0, 0, 0), 1u);

    audio().song->notes = {{0, 4, 70}};
    sent.clear();
    EXPECT_EQ(call(SONG_END, UNCHANGED, 0, 0, 0), UNCHANGED);
    EXPECT_FALSE(audio().song);
    want = {{0x94, 70, 0}};
    for (const auto& m : all_notes_off())
        want.push_back(m);
    EXPECT_EQ(sent, want);
}

TEST_F(SoundHooks, UnInitFreesTheVoicesAndStopsTheSong)
{
    x86::write_bytes(cpu(), SAMPLE, std::vector<uint8_t>(4, 1));
    play(0, 4, 1000, 0);
    // Fills a voice beyond the sixteen the game can address, so freeing only the game's channels
    // would fail the check below.
    audio().voices[20] = audio().voices[0];
    audio().song = song_with_notes();
    EXPECT_EQ(call(UNINIT_SYSTEM, UNCHANGED, 0, 0, 0), 0u);
    for (const SampleVoice& v : audio().voices)
        EXPECT_TRUE(v.is_free());
    EXPECT_FALSE(audio().song);
    EXPECT_EQ(sent.size(), 2u + 16u);
}

// An image that is no HMI song: EAX -1, the old song silenced and gone; with the trace on, its
// line.
TEST_F(SoundHooks, PlaySongThatDoesNotParse)
{
    x86::write_bytes(cpu(), SONG, std::vector<uint8_t>{'N', 'O', 'T', 'H', 'M', 'I'});
    // The earlier song must end even though its replacement can't be loaded; its two notes and the
    // sixteen controls account for the 18 messages.
    audio().song = song_with_notes();
    bench.machine.clock = 1.254;
    setenv("QV_TRACE_SONG", "", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(PLAY_SONG, UNCHANGED, SONG, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[music] play song @00520000 ok=false t=1.25\n");
    unsetenv("QV_TRACE_SONG");
    EXPECT_FALSE(audio().song);
    EXPECT_EQ(sent.size(), 2u + 16u);
    EXPECT_EQ(call(SONG_DONE, UNCHANGED, 0, 0, 0), 1u);
}

// The image length: scanned from past the track table (at least 512) for the end-of-track
// pair; the dump file holds the same image capped at 40,960 bytes.
TEST_F(SoundHooks, SongLengthAndDump)
{
    struct Case {
        const char* name;
        uint16_t tracks;
        std::vector<uint32_t> offsets;
        std::vector<uint32_t> pairs; // FF 2F placed at these offsets
        std::optional<uint32_t> end;
        uint32_t dumped;
    };
    // The scan starts at the larger of 512 and the highest counted offset plus 128. Here that is
    // 0x200 + 128 = 640, before the pair at 1000; counting the 65th entry would make it 2128.
    std::vector<uint32_t> sixty_four_then_far(64, 0x200);
    sixty_four_then_far.push_back(2000); // counted, it would start the scan past the pair
    // The dump runs to three bytes past the start of the pair, so a pair at 700 gives 703 bytes.
    // Offset 0x17F plus 128 is 511, so the scan starts at 512 and skips the pair at 300. With no
    // pair found, the dump takes the full cap.
    const Case cases[] = {
        {"offsets below 384: from 512", 2, {0x100, 0x17F}, {300, 700}, 700, 703},
        {"a track at 1000: from 1128", 1, {1000}, {1100, 1200}, 1200, 1203},
        {"only the first 64 tracks count", 65, sixty_four_then_far, {1000}, 1000, 1003},
        {"no pair in 64 KiB", 1, {0x100}, {}, std::nullopt, 40960},
        {"a pair past the dump cap", 1, {0x100}, {50000}, 50000, 40960},
        {"a track beyond 64 KiB", 1, {0x10000}, {600}, std::nullopt, 40960},
    };
    qvtest::TempDir dir;
    fs::create_directory(dir.path() / "out");
    const fs::path cwd = fs::current_path();
    // The dump goes to "out" relative to the working directory, so the test moves into its own
    // temporary directory and returns at the end, before that directory is removed.
    fs::current_path(dir.path());
    setenv("QV_DUMP_SONGS", "1", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears more than the 64 KiB that are scanned, so a pair planted by an earlier case can't
        // be found again.
        x86::write_bytes(cpu(), SONG, std::vector<uint8_t>(0x12000, 0));
        x86::write_u16(cpu(), SONG + 0xE4, c.tracks);
        const uint32_t table = 0x110;
        x86::write_u32(cpu(), SONG + 0xE8, table);
        for (size_t i = 0; i < c.offsets.size(); ++i)
            x86::write_u32(cpu(), SONG + table + 4 * static_cast<uint32_t>(i), c.offsets[i]);
        for (uint32_t at : c.pairs) {
            x86::write_u8(cpu(), SONG + at, 0xFF);
            x86::write_u8(cpu(), SONG + at + 1, 0x2F);
        }
        EXPECT_EQ(game::song_end_offset(cpu(), SONG), c.end);
        call(PLAY_SONG, UNCHANGED, SONG, 0, 0);
        const fs::path dump = dir.path() / "out" / "song_00000110.hmi";
        ASSERT_TRUE(fs::exists(dump));
        EXPECT_EQ(fs::file_size(dump), c.dumped);
        // The file name carries the table offset 0x110, the same in each case, so a dump left here
        // could pass for the next one.
        fs::remove(dump);
    }
    // Without an out directory the dump is skipped and the call goes on.
    fs::remove(dir.path() / "out");
    EXPECT_EQ(call(PLAY_SONG, UNCHANGED, SONG, 0, 0), 0xFFFFFFFFu);
    unsetenv("QV_DUMP_SONGS");
    fs::current_path(cwd);
}

} // namespace
