// Naming the calling thread for the system's tools (top, debuggers); a name the system refuses
// is ignored, since nothing depends on it.
#pragma once

namespace platform {

// Names the calling thread; the system keeps at most 15 bytes of it.
void name_current_thread(const char* name);

} // namespace platform
