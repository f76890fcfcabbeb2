// The song sequencer's tick. Until the HMI sequencer and the MIDI outputs exist a song stands
// still.
#include "game/audio.h"
#include "game/song.h"

namespace game {

void Song::tick(Audio&, double) {}

} // namespace game
