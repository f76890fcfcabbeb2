// The synthetic game executable for boot tests and the table environment.
#include "tests/support/boot_fixture.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/hook_image.h"
#include "tests/support/le_builder.h"
#include "tests/support/paths.h"

namespace qvtest {

std::vector<uint8_t> game_like_exe(const std::string& guest_program)
{
    LeSpec spec;
    std::vector<uint8_t> code(BOOT_CODE_SIZE);
    const std::vector<uint8_t> program = read_file_bytes(guest_program_path(guest_program));
    // Sites are planted after the program is copied in, so a program of 0x25B bytes or more would
    // have its own code overwritten.
    EXPECT_LT(program.size(), 0x25Bu) << "the guest program runs into the first checked site";
    std::copy(program.begin(), program.end(), code.begin());
    plant_hook_sites(code, BOOT_CODE_LINK);
    spec.objects.push_back(le_object(BOOT_CODE_LINK, std::move(code)));
    spec.objects.push_back(le_object(BOOT_STACK_LINK, {}, BOOT_STACK_SIZE));
    spec.eip_object = 1;
    spec.eip_offset = 0;
    spec.esp_object = 2;
    // ESP starts just past the stack object, so the first push fills its last dword.
    spec.esp_offset = BOOT_STACK_SIZE;
    return build_le(spec).bytes;
}

void write_game_exe(const std::filesystem::path& root, const std::vector<uint8_t>& exe)
{
    const std::filesystem::path dir = root / "iso" / "QUORVANE";
    std::filesystem::create_directories(dir);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(
        std::fopen((dir / "QV_HI.EXE").c_str(), "wb"), &std::fclose);
    // A failed ASSERT leaves only this function; the caller carries on unless it checks for the
    // failure.
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fwrite(exe.data(), 1, exe.size(), f.get()), exe.size());
}

game::EnvLookup env_table(std::map<std::string, std::string> vars)
{
    // The closure owns the map, so the lookup stays usable after this function returns. A variable
    // set to an empty string is found, unlike an absent one.
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        if (it == vars.end())
            return std::nullopt;
        return it->second;
    };
}

} // namespace qvtest
