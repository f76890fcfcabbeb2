// The menu steps as the loop calls them; until the menus are built only the guide screen draws.
#include "frontend/host_menus.h"

#include "frontend/embedded_art.h"
#include "frontend/scale.h"
#include "shell/resolutions.h"

namespace game {

void load_menu_artwork(Machine&, const x86::GuestMemory&) {}

bool handle_guides_overlay(Machine&, KeyLayers&, const PadState&, uint16_t,
                           const std::vector<uint8_t>&)
{
    return false;
}

bool host_menu_step(Machine& m, ActionState& actions, const PadState&, uint16_t,
                    const std::vector<uint8_t>&)
{
    return m.options_open || actions.actions_open;
}

void render_actions_page(Machine& m, const ActionState&, std::vector<uint32_t>& page,
                         ComposedFrame& frame)
{
    page.assign(GAME_FRAME_PIXELS, 0);
    const Resolution out = RESOLUTIONS[m.resolution_index < RESOLUTIONS.size()
                                           ? m.resolution_index
                                           : DEFAULT_RESOLUTION_INDEX];
    ScaleRequest rq;
    rq.source = page;
    rq.source_width = 640;
    rq.source_height = 480;
    rq.out_width = out.width;
    rq.out_height = out.height;
    scale_to_output(rq, frame);
}

void render_guide_screen(uint64_t resolution_index, uint32_t page, ComposedFrame& frame)
{
    const Resolution out =
        RESOLUTIONS[resolution_index < RESOLUTIONS.size() ? resolution_index
                                                          : DEFAULT_RESOLUTION_INDEX];
    ScaleRequest rq;
    rq.source = guide_picture(page);
    rq.source_width = GUIDE_WIDTH;
    rq.source_height = GUIDE_HEIGHT;
    rq.out_width = out.width;
    rq.out_height = out.height;
    scale_to_output(rq, frame);
}

} // namespace game
