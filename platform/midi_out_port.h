// MidiOutPort: a General MIDI output that takes short messages, the host's counterpart of a
// Windows MIDI output opened on the MIDI mapper. The music output owns one; tests record through
// a fake.
#pragma once

#include <cstdint>

namespace platform {

class MidiOutPort {
  public:
    virtual ~MidiOutPort() = default;
    // One channel message packed as status | data1 << 8 | data2 << 16. Failures are ignored, as
    // the sequencer ignores them.
    virtual void short_msg(uint32_t message) = 0;
    // All notes and controllers off and the synthesiser back to its start state.
    virtual void reset() = 0;
    // Releases the device; nothing is sent afterwards. A port destroyed open closes itself.
    virtual void close() = 0;
};

} // namespace platform
