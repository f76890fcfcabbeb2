/*
 * Builds a byte image in layers, each written over the one before: a computed pattern, then the
 * fixed bytes of the planted sites, then the caller's code. The site list is shared by the
 * whole-object builder and by plant_hook_sites, which also serves objects with another base or
 * size.
 */
#include "tests/support/hook_image.h"

#include <cstring>

#include <gtest/gtest.h>

namespace qvtest {

namespace {

struct PlantedSite {
    uint32_t link;
    std::vector<uint8_t> bytes;
};

const std::vector<PlantedSite>& planted_sites()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const std::vector<PlantedSite> sites = [] {
        std::vector<PlantedSite> s = {
            {0x1025B, {0xBE, 0x02, 0x00, 0x00, 0x00}            },
            {0x15459, {0x8D, 0x85, 0x20, 0x59, 0x0E, 0x00}      },
            {0x1551A, {0x8B, 0x84, 0x24, 0x08, 0x05, 0x00, 0x00}},
            {0x4F042, {0xFF, 0x53, 0x04, 0xEB, 0x09}            },
            {0x4FB13, {0xFF, 0x53, 0x04, 0xEB, 0x09}            },
            {0x44122, {0x8B, 0x44, 0x24, 0x40}                  },
        };
        for (uint32_t link : {0x4EDE4u, 0x4F9D6u, 0x4FBF9u, 0x553B8u, 0x55E57u, 0x567A1u})
            s.push_back({
                link, {0xA1, 0xCC, 0x38, 0x5E, 0x00}
            });
        return s;
    }();
    return sites;
}

} // namespace

// Link 0x10000 gives 0x80 and 0x10001 gives 0x8D. The shifted term changes every 512 bytes;
// without it the pattern would repeat every 256.
uint8_t hook_image_pattern(uint32_t link) { return static_cast<uint8_t>(link * 13u + (link >> 9)); }

void plant_hook_sites(std::vector<uint8_t>& object, uint32_t link_base)
{
    for (const PlantedSite& site : planted_sites()) {
        // The lower bound is tested first because the subtraction is unsigned. A site that fits
        // only partly is skipped whole.
        if (site.link < link_base || site.link - link_base + site.bytes.size() > object.size())
            continue;
        std::memcpy(object.data() + (site.link - link_base), site.bytes.data(), site.bytes.size());
    }
}

LeObjectSpec hook_image_object(const std::vector<uint8_t>& code)
{
    EXPECT_LE(code.size(), HOOK_IMAGE_FREE_SIZE) << "test code overruns the free range";
    std::vector<uint8_t> data(HOOK_IMAGE_SIZE);
    for (uint32_t i = 0; i < HOOK_IMAGE_SIZE; ++i)
        data[i] = hook_image_pattern(HOOK_IMAGE_LINK_BASE + i);
    plant_hook_sites(data, HOOK_IMAGE_LINK_BASE);
    // EXPECT_LE records a failure but does not return, so the copy is clamped to stay inside the
    // free range.
    const size_t n = std::min<size_t>(code.size(), HOOK_IMAGE_FREE_SIZE);
    if (n)
        std::memcpy(data.data() + (HOOK_IMAGE_FREE_LINK - HOOK_IMAGE_LINK_BASE), code.data(), n);
    return le_object(HOOK_IMAGE_LINK_BASE, std::move(data));
}

} // namespace qvtest
