// The sound state's per-batch step. Until the mixer and the outputs exist there is nothing to
// render: emulated time passes in silence.
#include "sound/audio.h"

namespace game {

void Audio::advance(double, bool) {}

} // namespace game
