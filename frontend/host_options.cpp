/*
 * Changes one machine setting per call, chosen by the selected options row. Numeric settings move
 * by a scaled step and stop at their limits, the resolution wraps round, and switches flip. Two
 * switches also clear the status line tied to them.
 */
#include "frontend/host_options.h"

#include <algorithm>

#include "shell/resolutions.h"
#include "shell/settings.h"

namespace game {

void adjust_option(Machine& m, int step)
{
    const uint64_t n = RESOLUTIONS.size();
    switch (m.options_row) {
    case 0: {
        // Kept in range whatever the index held, so a step down from 0 wraps to the last size.
        const int64_t s = static_cast<int64_t>(step) % static_cast<int64_t>(n);
        // The remainder s is smaller in size than n, so adding n first keeps the sum from going
        // below zero: with n = 5, index 0 and step -1 it is 0 + 5 - 1 = 4.
        m.resolution_index = (m.resolution_index % n + n + static_cast<uint64_t>(s)) % n;
        m.native_layer_active = false;
        break;
    }
    case 1:
        m.look_speed = std::clamp(m.look_speed + LOOK_SPEED_STEP * static_cast<float>(step),
                                  LOOK_SPEED_MIN, LOOK_SPEED_MAX);
        break;
    case 2:
        m.stick_deadzone =
            std::clamp(m.stick_deadzone + STICK_DEADZONE_STEP * static_cast<float>(step),
                       STICK_DEADZONE_MIN, STICK_DEADZONE_MAX);
        break;
    case 3: m.invert_y = !m.invert_y; break;
    case 4: m.fullscreen = !m.fullscreen; break;
    case 5: m.vsync = !m.vsync; break;
    case 6:
        m.music_sc55 = !m.music_sc55;
        m.music_status_text.clear();
        break;
    case 7:
        m.renderer_vulkan = !m.renderer_vulkan;
        m.status_text.clear();
        break;
    default: break;
    }
}

} // namespace game
