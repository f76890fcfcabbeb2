// The end of a run: the Vm's resources released in an order that closes the guest's files before
// the sound state, and within the sound state the song before its output and the output before
// the queue the output may still write into.
#include "machine/vm.h"

#include <utility>

namespace game {

void drop_vm(Vm& vm)
{
    {
        x86::Cpu gone = std::move(vm.cpu);
    }
    Machine& m = vm.machine;
    m.vfs = Vfs{};
    m.files.clear();
    m.find_results.clear();

    Audio& audio = m.audio;
    audio.voices.clear();
    audio.song.reset();
    audio.music.release();
    audio.queue.reset();
    audio.underruns.reset();
    audio.scratch = {};
}

} // namespace game
