/*
 * Captures everything a music device is told to do as one ordered list of words that outlives the
 * device. The port and the SC-55 device each share ownership of a MidiLog and append to it, and
 * the two output builders wrap them for the game's music code. The openers hand out such outputs
 * on demand or fail as told, so a test can follow the selection from opening to closing by reading
 * the logs.
 */
#include "tests/support/recording_midi.h"

#include <utility>

namespace qvtest {

namespace {

class RecordingSc55 final : public game::MusicDevice {
  public:
    explicit RecordingSc55(std::shared_ptr<MidiLog> log) : log_(std::move(log)) {}
    ~RecordingSc55() override { log_->calls.push_back(LOG_CLOSE); }
    void send(const uint8_t* bytes, size_t length) override
    {
        uint32_t m = 0;
        // The first byte lands lowest, the layout midi() builds: 0x90, 0x3C, 0x40 becomes
        // 0x403C90. The length must not exceed four bytes.
        for (size_t i = 0; i < length; ++i)
            m |= uint32_t(bytes[i]) << (8 * i);
        log_->calls.push_back(m);
    }

  private:
    std::shared_ptr<MidiLog> log_;
};

} // namespace

RecordingMidiPort::~RecordingMidiPort() { close(); }

void RecordingMidiPort::short_msg(uint32_t message) { log_->calls.push_back(message); }

void RecordingMidiPort::reset() { log_->calls.push_back(LOG_RESET); }

void RecordingMidiPort::close()
{
    // An explicit close followed by the destructor must leave a single LOG_CLOSE.
    if (closed_)
        return;
    closed_ = true;
    // The hook runs before the mark is appended, so it sees the log as it stood when the close
    // began.
    if (log_->on_close)
        log_->on_close();
    log_->calls.push_back(LOG_CLOSE);
}

game::MusicOutput recording_midi_output(const std::shared_ptr<MidiLog>& log)
{
    return game::windows_midi_output(std::make_unique<RecordingMidiPort>(log));
}

game::MusicOutput recording_sc55_output(const std::shared_ptr<MidiLog>& log)
{
    game::MusicOutput out;
    out.kind = game::MusicKind::Sc55Worker;
    out.device = std::make_unique<RecordingSc55>(log);
    return out;
}

game::MusicOpeners recording_openers(std::shared_ptr<MidiLog> midi_log, bool midi_opens,
                                     std::shared_ptr<MidiLog> sc55_log,
                                     std::optional<std::string> sc55_error)
{
    game::MusicOpeners o;
    o.open_midi = [midi_log, midi_opens]() -> std::unique_ptr<platform::MidiOutPort> {
        if (!midi_opens)
            return nullptr;
        return std::make_unique<RecordingMidiPort>(midi_log);
    };
    o.start_sc55 =
        [sc55_log,
         sc55_error](const std::filesystem::path&,
                     const std::shared_ptr<game::AudioQueue>&) -> game::Result<game::MusicOutput> {
        // The error is tested per call, and a failed start leaves the SC-55 log untouched.
        if (sc55_error)
            return game::Error{*sc55_error};
        return recording_sc55_output(sc55_log);
    };
    return o;
}

} // namespace qvtest
