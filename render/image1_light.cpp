// Light types: 0 a shade map, 1 a fog map, 2 to 5 a fixed map each, 6 depth shading with the
// light's own profile and no fog; any other type draws through the map at guest address 0.
#include "render/image1_light.h"

#include <algorithm>

#include "render/fixed.h"

namespace game::image1 {

void select_shade_profile(Image1Ref o, int32_t p)
{
    const uint32_t i = static_cast<uint32_t>(p);
    o.set(SHADE_PROFILE, p);
    o.set(SHADE_BASE, o.get(PROFILE_BASE, i));
    // The profile's shift is a whole dword; the shade rule reads only its low byte.
    guest_store<int32_t>(o.cpu(), o.addr(SHADE_SHIFT), o.get(PROFILE_SHIFT, i));
    o.set(SHADE_MUL, o.get(PROFILE_MUL, i));
}

uint32_t surface_light(Image1Ref o, int32_t& light, int32_t& fog)
{
    if (light == 0) {
        if (o.get(SHADE_PROFILE) != 0)
            select_shade_profile(o, 0);
        return 0;
    }
    const uint32_t i = static_cast<uint32_t>(light);
    const uint16_t type = o.get(LIGHT_TYPE, i);
    const uint32_t param = static_cast<uint32_t>(int32_t(o.get(LIGHT_PARAM, i)));
    switch (type) {
    case 0: return o.get(SHADE_MAPS, param);
    case 1: return o.get(FOG_MAPS, param);
    case 2:
    case 3:
    case 4:
    case 5: return o.get(FIXED_MAPS, type);
    case 6:
        if (o.get(SHADE_PROFILE) != light)
            select_shade_profile(o, light);
        light = 0;
        fog = 0;
        return 0;
    default: return 0;
    }
}

int32_t shade_step(Image1Ref o, int32_t k, int32_t top)
{
    const int32_t shifted = fixed::sar(k, o.get(SHADE_SHIFT) & 31u);
    const int32_t v = fixed::wmul(fixed::wsub(shifted, o.get(SHADE_BASE)), o.get(SHADE_MUL));
    return std::clamp(v, 0, top);
}

uint32_t depth_map(Image1Ref o, int32_t k, int32_t fog)
{
    if (fog != 0)
        return o.get(FOG_MAPS, static_cast<uint32_t>(std::clamp((k >> 14) + 2, 0, 16)));
    return o.get(SHADE_MAPS, static_cast<uint32_t>(shade_step(o, k, 63)));
}

} // namespace game::image1
