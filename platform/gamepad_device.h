// GamepadSource: the first of up to four connected game controllers, read in the XInput layout
// (button bits, sticks with y up, trigger bytes), and VirtualGamepad, a software controller the
// system treats like a plugged-in one, so tests can drive the whole road from device to guest.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// One controller reading: sticks -32768..32767 (y positive = up), triggers 0..255, buttons in
// the XInput word (D-pad 0x0001-0x0008, Start 0x0010, Back 0x0020, stick clicks 0x0040 and
// 0x0080, shoulders 0x0100 and 0x0200, A B X Y 0x1000-0x8000).
struct RawPad {
    int16_t lx = 0;
    int16_t ly = 0;
    int16_t rx = 0;
    int16_t ry = 0;
    uint8_t lt = 0;
    uint8_t rt = 0;
    uint16_t buttons = 0;
};

class GamepadSource {
  public:
    virtual ~GamepadSource() = default;
    // The first connected controller of the first four; none when no controller answers.
    virtual std::optional<RawPad> poll() = 0;
};

// Game controllers through SDL, with the face buttons by position (A is the bottom one on every
// pad). Never null: without a controller subsystem every poll answers none.
std::unique_ptr<GamepadSource> create_gamepad_source();

// The controls of a VirtualGamepad, in the order of a standard controller.
enum class PadAxis : uint8_t { LeftX, LeftY, RightX, RightY, LeftTrigger, RightTrigger };
enum class PadButton : uint8_t {
    A,
    B,
    X,
    Y,
    Back,
    Guide,
    Start,
    LeftStick,
    RightStick,
    LeftShoulder,
    RightShoulder,
    DpadUp,
    DpadDown,
    DpadLeft,
    DpadRight,
};

// A virtual controller attached for its lifetime. Axis values are the device's own: y positive
// = down, triggers -32768 (released) to 32767.
class VirtualGamepad {
  public:
    virtual ~VirtualGamepad() = default;
    virtual bool set_axis(PadAxis axis, int16_t value) = 0;
    virtual bool set_button(PadButton button, bool down) = 0;
};

// Null with `error` set when the system cannot attach one.
std::unique_ptr<VirtualGamepad> attach_virtual_gamepad(std::string& error);

} // namespace platform
