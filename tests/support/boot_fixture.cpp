// The synthetic game executable for boot tests and the table environment.
#include "tests/support/boot_fixture.h"

#include <cstdio>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/le_builder.h"
#include "tests/support/paths.h"

namespace qvtest {

namespace {

struct SiteBytes {
    uint32_t link;
    std::vector<uint8_t> bytes;
};

// What the game has at the sites boot checks before patching or hooking them.
std::vector<SiteBytes> checked_sites()
{
    const std::vector<uint8_t> menu_read = {0xA1, 0xCC, 0x38, 0x5E, 0x00}; // mov eax, [5E38CCh]
    const std::vector<uint8_t> call_and_jump = {0xFF, 0x53, 0x04, 0xEB, 0x09};
    return {
        {0x1025B, {0xBE, 0x02, 0x00, 0x00, 0x00}            },
        {0x4EDE4, menu_read                                 },
        {0x4F9D6, menu_read                                 },
        {0x4FBF9, menu_read                                 },
        {0x553B8, menu_read                                 },
        {0x55E57, menu_read                                 },
        {0x567A1, menu_read                                 },
        {0x15459, {0x8D, 0x85, 0x20, 0x59, 0x0E, 0x00}      },
        {0x1551A, {0x8B, 0x84, 0x24, 0x08, 0x05, 0x00, 0x00}},
        {0x4F042, call_and_jump                             },
        {0x4FB13, call_and_jump                             },
        {0x44122, {0x8B, 0x44, 0x24, 0x40}                  },
    };
}

} // namespace

std::vector<uint8_t> game_like_exe(const std::string& guest_program)
{
    LeSpec spec;
    std::vector<uint8_t> code(BOOT_CODE_SIZE);
    const std::vector<uint8_t> program = read_file_bytes(guest_program_path(guest_program));
    EXPECT_LT(program.size(), 0x25Bu) << "the guest program runs into the first checked site";
    std::copy(program.begin(), program.end(), code.begin());
    for (const auto& site : checked_sites())
        std::copy(site.bytes.begin(), site.bytes.end(),
                  code.begin() + (site.link - BOOT_CODE_LINK));
    spec.objects.push_back(le_object(BOOT_CODE_LINK, std::move(code)));
    spec.objects.push_back(le_object(BOOT_STACK_LINK, {}, BOOT_STACK_SIZE));
    spec.eip_object = 1;
    spec.eip_offset = 0;
    spec.esp_object = 2;
    spec.esp_offset = BOOT_STACK_SIZE;
    return build_le(spec).bytes;
}

void write_game_exe(const std::filesystem::path& root, const std::vector<uint8_t>& exe)
{
    const std::filesystem::path dir = root / "iso" / "QUORVANE";
    std::filesystem::create_directories(dir);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(
        std::fopen((dir / "QV_HI.EXE").c_str(), "wb"), &std::fclose);
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fwrite(exe.data(), 1, exe.size(), f.get()), exe.size());
}

game::EnvLookup env_table(std::map<std::string, std::string> vars)
{
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        if (it == vars.end())
            return std::nullopt;
        return it->second;
    };
}

} // namespace qvtest
