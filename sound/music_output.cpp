// The Windows MIDI music output: short messages straight to its MIDI port, released with a reset
// and then a close.
#include "sound/music_output.h"

#include <utility>

#include "platform/midi_out_port.h"

namespace game {

namespace {

class MidiDevice final : public MusicDevice {
  public:
    explicit MidiDevice(std::unique_ptr<platform::MidiOutPort> port) : port_(std::move(port)) {}
    ~MidiDevice() override
    {
        port_->reset();
        port_->close();
    }
    MidiDevice(const MidiDevice&) = delete;
    MidiDevice& operator=(const MidiDevice&) = delete;

    void send(const uint8_t* bytes, size_t length) override
    {
        uint32_t message = 0;
        for (size_t i = 0; i < length && i < 3; ++i)
            message |= uint32_t(bytes[i]) << (8 * i);
        port_->short_msg(message);
    }

  private:
    std::unique_ptr<platform::MidiOutPort> port_;
};

} // namespace

MusicOutput windows_midi_output(std::unique_ptr<platform::MidiOutPort> port)
{
    MusicOutput out;
    out.kind = MusicKind::WindowsMidi;
    out.device = std::make_unique<MidiDevice>(std::move(port));
    return out;
}

} // namespace game
