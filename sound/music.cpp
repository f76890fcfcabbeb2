// The song sequencer's tick. Until the HMI sequencer and the MIDI outputs exist a song stands
// still.
#include "sound/audio.h"
#include "sound/song.h"

namespace game {

void Song::tick(Audio&, double) {}

} // namespace game
