// Recording music outputs for the sequencer and the selection: a MidiOutPort and an SC-55 stand-in
// that write every message into a log the test keeps after the device is gone, and openers built
// on them that can be told to fail.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/midi_out_port.h"
#include "sound/music_output.h"
#include "sound/music_select.h"

namespace qvtest {

// Marks in the log; a packed short message never has bits above 23.
inline constexpr uint32_t LOG_RESET = 0xFF000001;
inline constexpr uint32_t LOG_CLOSE = 0xFF000002;

struct MidiLog {
    std::vector<uint32_t> calls;    // packed messages, LOG_RESET and LOG_CLOSE in order
    std::function<void()> on_close; // runs at the port's close, for order checks
};

constexpr uint32_t midi(uint8_t status, uint8_t data1 = 0, uint8_t data2 = 0)
{
    return status | (uint32_t(data1) << 8) | (uint32_t(data2) << 16);
}

// All notes off on the sixteen channels, as the song's end, stop, pause and a change of output
// send it.
inline std::vector<uint32_t> all_notes_off()
{
    std::vector<uint32_t> v;
    for (uint8_t ch = 0; ch < 16; ++ch)
        v.push_back(midi(static_cast<uint8_t>(0xB0 | ch), 123, 0));
    return v;
}

class RecordingMidiPort final : public platform::MidiOutPort {
  public:
    explicit RecordingMidiPort(std::shared_ptr<MidiLog> log) : log_(std::move(log)) {}
    ~RecordingMidiPort() override;
    void short_msg(uint32_t message) override;
    void reset() override;
    void close() override;

  private:
    std::shared_ptr<MidiLog> log_;
    bool closed_ = false;
};

// Windows MIDI on a recording port.
game::MusicOutput recording_midi_output(const std::shared_ptr<MidiLog>& log);
// An SC-55 worker kind whose device records the packed messages it is sent into `log`.
game::MusicOutput recording_sc55_output(const std::shared_ptr<MidiLog>& log);

// Openers on the logs: MIDI opens a recording port on `midi_log` unless `midi_opens` is false;
// the SC-55 starts on `sc55_log` unless `sc55_error` holds a failure text.
game::MusicOpeners recording_openers(std::shared_ptr<MidiLog> midi_log, bool midi_opens,
                                     std::shared_ptr<MidiLog> sc55_log,
                                     std::optional<std::string> sc55_error);

} // namespace qvtest
