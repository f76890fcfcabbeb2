// The natives of the game's sound system (its Sounds object): sample voices on channels 0 to 15,
// the current song, the music volume and the game's 40 Hz sound timer.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/machine.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game {

inline constexpr uint32_t SAMPLE_HANDLE_TABLE = 0x6072A0; // 16 dwords: the channel, or -1
inline constexpr uint32_t SAMPLE_CHANNEL_TABLE = 0x6072E0; // 16 dwords: copied into a voice's tag
inline constexpr uint32_t SOUND_TIMER_ROUTINE = 0x467C06;
inline constexpr double SOUND_TIMER_HZ = 40.0;
inline constexpr uint32_t SAMPLE_CHANNELS = 16;
inline constexpr uint32_t SAMPLE_COPY_LIMIT = 0x1000000;
inline constexpr uint32_t SONG_LENGTH_CAP = 0x10000;
inline constexpr uint32_t SONG_DUMP_CAP = 0xA000;

// The offset of the first end-of-track pair FF 2F in the song image at `addr`, looked for from
// past its track table (at least offset 512) to 64 KiB; none when there is none.
std::optional<uint32_t> song_end_offset(const x86::Cpu& cpu, uint32_t addr);

namespace Sounds {

// --- sound_hooks.cpp ---
void BootSOS(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void QVsosInitSystem(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void QVsosUnInitSystem(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void QVsosSetPatchBanks(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void QVsosPlaySample(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void SampleStop(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void SampleDone(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void SetSampleVolume(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void SetSamplePanVol(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void SampleMasterVolume(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void QVsosPlaySong(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void MidiMasterVolume(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void SongPause(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void SongResume(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void SongDone(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void SongEnd(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

} // namespace Sounds

} // namespace game
