// SDL game controllers behind GamepadSource, and SDL's virtual joystick behind VirtualGamepad.
#include <SDL2/SDL.h>

#include <array>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "platform/gamepad_device.h"

namespace platform {

namespace {

constexpr int MAX_PADS = 4;

// SDL button to XInput bit. The guide button has no bit in the XInput word: 0x0400 and 0x0800
// stand for the triggers there.
constexpr std::pair<SDL_GameControllerButton, uint16_t> BUTTON_BITS[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP,       0x0001},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN,     0x0002},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT,     0x0004},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT,    0x0008},
    {SDL_CONTROLLER_BUTTON_START,         0x0010},
    {SDL_CONTROLLER_BUTTON_BACK,          0x0020},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK,     0x0040},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK,    0x0080},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER,  0x0100},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0x0200},
    {SDL_CONTROLLER_BUTTON_A,             0x1000},
    {SDL_CONTROLLER_BUTTON_B,             0x2000},
    {SDL_CONTROLLER_BUTTON_X,             0x4000},
    {SDL_CONTROLLER_BUTTON_Y,             0x8000},
};

// SDL's y axes point down, XInput's up; -(-32768) does not fit and becomes full up.
int16_t up_positive(int16_t sdl_y)
{
    return sdl_y == INT16_MIN ? int16_t{32767} : static_cast<int16_t>(-sdl_y);
}

// SDL triggers run 0..32767; XInput's are a byte.
uint8_t trigger_byte(int16_t v)
{
    // Clamping here keeps a negative value from wrapping in the cast to a byte.
    if (v <= 0)
        return 0;
    // Adding half the divisor rounds to nearest: 64 gives 0, 65 gives 1, 16384 gives 128 and 32767
    // gives 255. The product needs 32 bits.
    return static_cast<uint8_t>((int32_t{v} * 255 + 16383) / 32767);
}

// Keeps controllers open between polls, because SDL reports axes and buttons for opened ones. Each
// poll refreshes SDL's state, drops unplugged pads, then reads the first attached one in device
// order.
class SdlGamepads final : public GamepadSource {
  public:
    SdlGamepads()
    {
        // With labels off, the A bit means the bottom button even on a pad that prints another
        // letter there.
        SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
        // The window may be inactive while a test or the user holds a pad; focus rules are the
        // caller's.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ready_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    }

    ~SdlGamepads() override
    {
        // Controllers are closed before the subsystem they belong to is released.
        for (SDL_GameController*& c : open_)
            if (c)
                SDL_GameControllerClose(c);
        if (ready_)
            SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    std::optional<RawPad> poll() override
    {
        if (!ready_)
            return std::nullopt;
        // Refreshes device state here, so a reading does not depend on anyone pumping SDL events.
        SDL_GameControllerUpdate();
        for (SDL_GameController*& c : open_)
            if (c && !SDL_GameControllerGetAttached(c)) {
                // A pad plugged in again gets a new instance id, so the old handle would never
                // match and would hold its slot for good.
                SDL_GameControllerClose(c);
                c = nullptr;
            }
        int seen = 0;
        const int n = SDL_NumJoysticks();
        for (int i = 0; i < n && seen < MAX_PADS; ++i) {
            // A joystick without a controller mapping is skipped before the count, so it does not
            // use up one of the four places.
            if (!SDL_IsGameController(i))
                continue;
            SDL_GameController* c = controller_at(i);
            // Counted even when the open failed; the loop then goes on to the next controller.
            ++seen;
            if (c && SDL_GameControllerGetAttached(c))
                return read(c);
        }
        return std::nullopt;
    }

  private:
    // The open controller of device index i, opened on first sight.
    SDL_GameController* controller_at(int i)
    {
        // Device indices shift as pads come and go, while the instance id stays with one
        // connection, so open handles are matched by id.
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        for (SDL_GameController* c : open_)
            if (c && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)) == id)
                return c;
        // A failed open stores null again, leaving the slot free for another try at the next poll.
        // With no free slot the answer is null.
        for (SDL_GameController*& c : open_)
            if (!c)
                return c = SDL_GameControllerOpen(i);
        return nullptr;
    }

    static RawPad read(SDL_GameController* c)
    {
        RawPad p;
        p.lx = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
        p.ly = up_positive(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
        p.rx = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
        p.ry = up_positive(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
        p.lt = trigger_byte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
        p.rt = trigger_byte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
        // Held buttons are merged into one word: A and Start together give 0x1000 | 0x0010 =
        // 0x1010.
        for (const auto& [button, bit] : BUTTON_BITS)
            if (SDL_GameControllerGetButton(c, button))
                p.buttons = static_cast<uint16_t>(p.buttons | bit);
        return p;
    }

    // Owned handles, null when free. The slot number says nothing about the device index.
    std::array<SDL_GameController*, MAX_PADS> open_{};
    bool ready_ = false;
};

// set_axis and set_button pass the enum values to SDL as plain numbers, so both enums must keep
// SDL's order. The checks at the ends and at Guide catch an entry added, dropped or moved across
// them.
static_assert(int(PadAxis::RightTrigger) == SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
static_assert(int(PadButton::Guide) == SDL_CONTROLLER_BUTTON_GUIDE);
static_assert(int(PadButton::DpadRight) == SDL_CONTROLLER_BUTTON_DPAD_RIGHT);

// Owns a virtual joystick and the handle that feeds it. attach must succeed before the setters are
// used, since they pass joystick_ on unchecked.
class SdlVirtualGamepad final : public VirtualGamepad {
  public:
    ~SdlVirtualGamepad() override
    {
        // Undoes attach in reverse: handle, device, subsystem. Each step has its own test because
        // attach can stop after any of them.
        if (joystick_)
            SDL_JoystickClose(joystick_);
        if (index_ >= 0)
            SDL_JoystickDetachVirtual(index_);
        if (ready_)
            SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    bool attach(std::string& error)
    {
        ready_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
        if (!ready_) {
            error = fmt::format("SDL game controllers: {}", SDL_GetError());
            return false;
        }
        // Axis and button counts are those of SDL's standard controller, so the enum values serve
        // directly as indices. There are no hats: the D-pad travels as four buttons.
        index_ = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER,
                                           SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, 0);
        // The open is tried only with a valid index. If it fails, index_ stays set so that the
        // destructor still detaches the device.
        if (index_ < 0 || !(joystick_ = SDL_JoystickOpen(index_))) {
            error = fmt::format("SDL virtual joystick: {}", SDL_GetError());
            return false;
        }
        // A released trigger rests at the bottom of its range.
        set_axis(PadAxis::LeftTrigger, INT16_MIN);
        set_axis(PadAxis::RightTrigger, INT16_MIN);
        return true;
    }

    bool set_axis(PadAxis axis, int16_t value) override
    {
        // The value reaches readers at SDL's next joystick update, which SdlGamepads::poll
        // triggers itself.
        return SDL_JoystickSetVirtualAxis(joystick_, int(axis), value) == 0;
    }

    bool set_button(PadButton button, bool down) override
    {
        return SDL_JoystickSetVirtualButton(joystick_, int(button), down ? 1 : 0) == 0;
    }

  private:
    SDL_Joystick* joystick_ = nullptr;
    // Device index from the attach; negative means there is nothing to detach.
    int index_ = -1;
    bool ready_ = false;
};

} // namespace

std::unique_ptr<GamepadSource> create_gamepad_source() { return std::make_unique<SdlGamepads>(); }

std::unique_ptr<VirtualGamepad> attach_virtual_gamepad(std::string& error)
{
    auto pad = std::make_unique<SdlVirtualGamepad>();
    // On failure the pad's destructor releases whatever attach had already acquired.
    if (!pad->attach(error))
        return nullptr;
    return pad;
}

} // namespace platform
