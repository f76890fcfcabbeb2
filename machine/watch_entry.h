// WatchEntry: one guest byte whose changes the run loops report, with the value last seen; the
// run loops' own record, so the Vm's watch list is handed to them as it stands.
#pragma once

#include "x86/run_switches.h"

namespace game {

using WatchEntry = x86::WatchEntry;

} // namespace game
