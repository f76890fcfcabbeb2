// MusicOutput: which music output is running (none, Windows MIDI, the SC-55 worker or a direct
// SC-55 handle) and the device behind it, owned here and released when the output is replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {
class MidiOutPort;
}

namespace game {

class Sc55Worker;

enum class MusicKind : uint8_t {
    None,
    WindowsMidi,
    Sc55Worker,
    Sc55Direct,
};

// A running music device; each output kind derives its own from this. Destroying it releases
// the device (a MIDI port is reset, then closed).
class MusicDevice {
  public:
    virtual ~MusicDevice() = default;
    // One MIDI message of 1 to 3 bytes.
    virtual void send(const uint8_t* bytes, size_t length) = 0;
};

struct MusicOutput {
    MusicKind kind = MusicKind::None;
    std::unique_ptr<MusicDevice> device; // null for None
    Sc55Worker* worker = nullptr;        // the device, when it is the SC-55 worker

    // The run loops tick the song themselves only for these two kinds.
    bool is_none_or_midi() const
    {
        return kind == MusicKind::None || kind == MusicKind::WindowsMidi;
    }
    bool is_sc55() const { return kind == MusicKind::Sc55Worker || kind == MusicKind::Sc55Direct; }

    // Delivers one message to the running device; with no music it is dropped.
    void send(const uint8_t* bytes, size_t length)
    {
        if (device)
            device->send(bytes, length);
    }
    // Releases the device; the output is None afterwards.
    void release()
    {
        worker = nullptr;
        device.reset();
        kind = MusicKind::None;
    }
};

// --- music_output.cpp ---
// Windows MIDI on the given port: messages go out at once, packed as status | data1 << 8 |
// data2 << 16 (missing bytes 0).
MusicOutput windows_midi_output(std::unique_ptr<platform::MidiOutPort> port);

} // namespace game
