// FluidSynth behind MidiOutPort: short messages become synthesiser calls, reset is every note
// and controller off plus a system reset, close deletes the driver, the synthesiser and the
// settings and lets SDL's audio subsystem go.
#include "platform/fluidsynth_midi.h"

#include <cstdint>
#include <filesystem>
#include <string>

#include <SDL2/SDL.h>
#include <fluidsynth.h>

namespace platform {

namespace {

// Debian's FluidSynth names an .sf3 default; the small GM font package installs only the .sf2
// alternative beside it.
const char* const SF2_FALLBACK = "/usr/share/sounds/sf2/default-GM.sf2";

std::string default_soundfont(fluid_settings_t* settings)
{
    char* name = nullptr;
    std::string path;
    if (fluid_settings_dupstr(settings, "synth.default-soundfont", &name) == FLUID_OK && name) {
        path = name;
        fluid_free(name);
    }
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        path = SF2_FALLBACK;
    return path;
}

class FluidSynthPort final : public MidiOutPort {
  public:
    FluidSynthPort() = default;
    FluidSynthPort(const FluidSynthPort&) = delete;
    FluidSynthPort& operator=(const FluidSynthPort&) = delete;
    ~FluidSynthPort() override { close(); }

    bool open()
    {
        // FluidSynth's SDL2 driver plays only once the application has SDL audio running.
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return false;
        sdl_audio_ = true;
        settings_ = new_fluid_settings();
        if (!settings_ || fluid_settings_setstr(settings_, "audio.driver", "sdl2") != FLUID_OK)
            return false;
        synth_ = new_fluid_synth(settings_);
        if (!synth_ || fluid_synth_sfload(synth_, default_soundfont(settings_).c_str(), 1) < 0)
            return false;
        driver_ = new_fluid_audio_driver(settings_, synth_);
        return driver_ != nullptr;
    }

    void short_msg(uint32_t message) override
    {
        if (!synth_)
            return;
        const int ch = message & 0x0F;
        const int d1 = (message >> 8) & 0x7F;
        const int d2 = (message >> 16) & 0x7F;
        // The synthesiser's own result is ignored, as a MIDI output's is.
        switch ((message >> 4) & 0x0F) {
        case 0x8: fluid_synth_noteoff(synth_, ch, d1); break;
        case 0x9: fluid_synth_noteon(synth_, ch, d1, d2); break; // velocity 0 releases
        case 0xA: fluid_synth_key_pressure(synth_, ch, d1, d2); break;
        case 0xB: fluid_synth_cc(synth_, ch, d1, d2); break;
        case 0xC: fluid_synth_program_change(synth_, ch, d1); break;
        case 0xD: fluid_synth_channel_pressure(synth_, ch, d1); break;
        case 0xE: fluid_synth_pitch_bend(synth_, ch, d1 | (d2 << 7)); break;
        default: break; // system messages have no short form here
        }
    }

    void reset() override
    {
        if (!synth_)
            return;
        fluid_synth_all_notes_off(synth_, -1);
        for (int ch = 0; ch < 16; ++ch)
            fluid_synth_cc(synth_, ch, 121, 0); // reset all controllers
        fluid_synth_system_reset(synth_);
    }

    void close() override
    {
        if (driver_)
            delete_fluid_audio_driver(driver_);
        if (synth_)
            delete_fluid_synth(synth_);
        if (settings_)
            delete_fluid_settings(settings_);
        driver_ = nullptr;
        synth_ = nullptr;
        settings_ = nullptr;
        if (sdl_audio_)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        sdl_audio_ = false;
    }

  private:
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    fluid_audio_driver_t* driver_ = nullptr;
    bool sdl_audio_ = false;
};

void quiet_log(int, const char*, void*) {}

} // namespace

std::unique_ptr<MidiOutPort> open_fluidsynth_midi_out()
{
    // Its chatter below errors would break the single-line diagnostics on standard error.
    fluid_set_log_function(FLUID_WARN, quiet_log, nullptr);
    fluid_set_log_function(FLUID_INFO, quiet_log, nullptr);
    fluid_set_log_function(FLUID_DBG, quiet_log, nullptr);
    auto port = std::make_unique<FluidSynthPort>();
    if (!port->open())
        return nullptr;
    return port;
}

} // namespace platform
