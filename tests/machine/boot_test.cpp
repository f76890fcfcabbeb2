// qv-label: shell
// boot on a synthetic data root: the files it prepares, the machine, processor and memory map it
// leaves, the order settings file < command line < verification, the environment switches reaching
// the Vm, and the two failures that stop the program.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/boot.h"
#include "machine/memory_map.h"
#include "native/mod.h"
#include "tests/support/boot_fixture.h"
#include "tests/support/temp_dir.h"
#include "x86/flags.h"

namespace {

namespace fs = std::filesystem;

// A data root R inside a fresh temporary directory, with the synthetic executable in place.
struct BootRoot {
    qvtest::TempDir tmp;
    // Built from tmp, so tmp has to stay declared above it: default member initialisers run in
    // declaration order. The destructors run the other way round, so the directory outlives the
    // path and the options.
    fs::path root = tmp.path() / "R";
    game::LaunchOptions options;

    // Passing false leaves the executable out, which lets the failure tests put nothing, a
    // directory or a broken file in its place before they call try_boot themselves.
    explicit BootRoot(bool with_exe = true)
    {
        options.root = root;
        if (with_exe)
            qvtest::write_game_exe(root, qvtest::game_like_exe("boot_fault"));
    }
    // The environment comes from the map alone, so a QV_ variable set in the developer's shell
    // can't change a result. A failed boot is reported with ADD_FAILURE because the ASSERT macros
    // need a void function. The caller then goes on with a default Vm, so the expectations that
    // fail after it are only consequences; read the first message.
    game::Vm boot(std::map<std::string, std::string> env = {}) const
    {
        auto vm = game::try_boot(options, qvtest::env_table(std::move(env)));
        if (!vm) {
            ADD_FAILURE() << vm.error();
            return game::Vm{};
        }
        return std::move(vm.value());
    }
};

// Copies n bytes of guest memory from addr, so that a whole instruction or block can be compared
// in one expectation and a mismatch prints all its bytes.
std::vector<uint8_t> guest_bytes(const x86::Cpu& cpu, uint32_t addr, size_t n)
{
    std::vector<uint8_t> out(n);
    x86::read_bytes(cpu, addr, out.data(), n);
    return out;
}

TEST(Boot, PreparesTheRunDirectory)
{
    const BootRoot r;
    const game::Vm vm = r.boot();
    EXPECT_TRUE(fs::is_directory(r.root / "run"));
    EXPECT_TRUE(fs::is_directory(r.root / "run" / "SAVEGAME"));
    const std::string path_file = qvtest::read_text_file(r.root / "run" / "QVPATH.CNF");
    EXPECT_EQ(path_file, "D:\\QUORVANE\r\nC:\\QUORVANE\r\nD:\\QUORVANE\r\nD:\\QUORVANE\r\n");
    // Four lines of 11 characters plus CR LF make 4 * 13 = 52 bytes, so there is no terminator or
    // end-of-file mark behind the last line.
    EXPECT_EQ(path_file.size(), 52u);
    // Boot reads the settings file but never writes it.
    EXPECT_FALSE(fs::exists(r.root / "run" / "NATIVE.CNF"));
    EXPECT_EQ(vm.machine.vfs.game_root, r.root / "iso" / "QUORVANE");
    EXPECT_EQ(vm.machine.vfs.run_root, r.root / "run");
}

TEST(Boot, ExistingPathFileIsNeverRewritten)
{
    const BootRoot r;
    // One line with a bare LF differs from what boot writes in both content and line ending, so a
    // rewrite or a mere normalisation would show up.
    qvtest::write_text_file(r.root / "run" / "QVPATH.CNF", "E:\\ELSEWHERE\n");
    (void)r.boot();
    EXPECT_EQ(qvtest::read_text_file(r.root / "run" / "QVPATH.CNF"), "E:\\ELSEWHERE\n");
}

TEST(Boot, RunDirectoryThatCannotBeMadeIsIgnored)
{
    const BootRoot r;
    // A regular file takes the name of the directory, so neither run nor anything below it can be
    // created or read. Boot must still reach the entry point, with the default resolution because
    // there are no settings to read.
    qvtest::write_text_file(r.root / "run", "a file where the run directory belongs");
    const game::Vm vm = r.boot();
    EXPECT_TRUE(fs::is_regular_file(r.root / "run"));
    EXPECT_EQ(vm.machine.resolution_index, game::DEFAULT_RESOLUTION_INDEX);
    EXPECT_EQ(vm.cpu.eip, qvtest::BOOT_ENTRY);
}

TEST(Boot, ProcessorStartState)
{
    const BootRoot r;
    const game::Vm vm = r.boot();
    const x86::Cpu& cpu = vm.cpu;
    EXPECT_EQ(cpu.eip, 0x410000u);
    EXPECT_EQ(cpu.regs[x86::ESP], 0x490000u);
    for (const unsigned reg :
         {x86::EAX, x86::ECX, x86::EDX, x86::EBX, x86::EBP, x86::ESI, x86::EDI})
        EXPECT_EQ(cpu.regs[reg], 0u) << "register " << reg;
    // 0x202 is the interrupt flag (0x200) plus bit 1, which always reads as set on x86. The guest
    // therefore starts with interrupts enabled and all arithmetic flags clear.
    EXPECT_EQ(x86::compute_eflags(cpu), 0x202u);

    struct SegCase {
        const char* name;
        unsigned index;
        uint16_t selector;
        uint32_t base;
    };
    // A selector shifted right by 3 is its descriptor index: 0x08 is entry 1, 0x10 entry 2 and
    // 0x18 entry 3. ES therefore has to carry the base 0x2000 of entry 3 in the table below, while
    // FS and GS hold the null selector.
    const SegCase segs[] = {
        {"CS", x86::CS, 0x08, 0     },
        {"SS", x86::SS, 0x10, 0     },
        {"DS", x86::DS, 0x10, 0     },
        {"ES", x86::ES, 0x18, 0x2000},
        {"FS", x86::FS, 0x00, 0     },
        {"GS", x86::GS, 0x00, 0     },
    };
    for (const auto& s : segs) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(cpu.segs[s.index].selector, s.selector);
        EXPECT_EQ(cpu.segs[s.index].base, s.base);
    }

    struct DescCase {
        uint32_t entry;
        x86::Descriptor d;
    };
    // Access 0x9B is a present, readable code segment and 0x93 a present, writable data segment.
    // Entries 1 and 2 cover the whole 4 GiB from base 0. Entry 3 spans the 256 bytes of the
    // program segment prefix and entry 4 the 4 KiB of the environment. Entries 5 to 8 must be
    // blank, which shows that boot claims nothing right behind its own four.
    const DescCase descs[] = {
        {0, {0, 0, 0, 0, 0, 0}            },
        {1, {0, 0xFFFFFFFF, 0x9B, 1, 1, 1}},
        {2, {0, 0xFFFFFFFF, 0x93, 1, 0, 1}},
        {3, {0x2000, 0xFF, 0x93, 1, 0, 1} },
        {4, {0x3000, 0xFFF, 0x93, 1, 0, 1}},
        {5, {}                            },
        {6, {}                            },
        {7, {}                            },
        {8, {}                            },
    };
    // The index field of a selector has 13 bits, hence 8192 entries. This is an ASSERT because the
    // loop below indexes the table.
    ASSERT_EQ(cpu.descriptors.size(), 8192u);
    for (const auto& c : descs) {
        SCOPED_TRACE(testing::Message() << "descriptor " << c.entry);
        const x86::Descriptor& d = cpu.descriptors[c.entry];
        EXPECT_EQ(d.base, c.d.base);
        EXPECT_EQ(d.limit, c.d.limit);
        EXPECT_EQ(d.access, c.d.access);
        EXPECT_EQ(d.used, c.d.used);
        EXPECT_EQ(d.code, c.d.code);
        EXPECT_EQ(d.big, c.d.big);
    }

    // The code window is object 1.
    EXPECT_EQ(cpu.code_base, 0x410000u);
    EXPECT_EQ(cpu.code_len, qvtest::BOOT_CODE_SIZE);
    // The decode cache has one slot per byte of the code window, so its size must follow code_len.
    EXPECT_EQ(cpu.decode_cache.size(), qvtest::BOOT_CODE_SIZE);
    EXPECT_FALSE(cpu.trace_on);
    EXPECT_TRUE(cpu.eip_ring.empty());
    EXPECT_EQ(cpu.journal_on, 0);
}

TEST(Boot, GuestMemoryMap)
{
    const BootRoot r;
    const game::Vm vm = r.boot();
    const x86::Cpu& cpu = vm.cpu;

    // These are fields of the BIOS data area: video mode 3, 80 columns, the CRT controller port,
    // the timer tick count and the number of the last text row, 24 for a 25-row screen.
    EXPECT_EQ(x86::read_u8(cpu, 0x449), 3);
    EXPECT_EQ(x86::read_u16(cpu, 0x44A), 80);
    EXPECT_EQ(x86::read_u16(cpu, 0x463), 0x3D4);
    EXPECT_EQ(x86::read_u32(cpu, 0x46C), 0u);
    EXPECT_EQ(x86::read_u8(cpu, 0x484), 24);

    // The program segment prefix starts with CD 20, an INT 20h instruction. The word at 0x2002 is
    // the segment that ends the program's memory, and the one at 0x202C is the environment
    // selector 0x20, which is descriptor 4 with base 0x3000. At 0x2080 the command tail has length
    // 0 and ends at once with a carriage return.
    EXPECT_EQ(guest_bytes(cpu, 0x2000, 2), (std::vector<uint8_t>{0xCD, 0x20}));
    EXPECT_EQ(x86::read_u16(cpu, 0x2002), 0x9FFF);
    EXPECT_EQ(x86::read_u16(cpu, 0x202C), 0x0020);
    EXPECT_EQ(x86::read_u32(cpu, 0x205C), 0x490000u); // the initial ESP
    EXPECT_EQ(x86::read_u8(cpu, 0x2080), 0);
    EXPECT_EQ(x86::read_u8(cpu, 0x2081), 0x0D);

    // The length is passed because the text contains NUL bytes, and the constructor without it
    // would stop after PATH. The three variables with their terminators take 9 + 23 + 12 = 44
    // bytes and an extra NUL ends the list. The word 1 then falls at offset 45, the 0x302D read
    // below, followed by the program's path.
    const std::string env(
        "PATH=C:\\\0COMSPEC=C:\\COMMAND.COM\0DOS4G=QUIET\0\0\x01\0C:\\QUORVANE\\QV_HI.EXE\0", 69);
    const auto env_bytes = guest_bytes(cpu, 0x3000, 70);
    EXPECT_EQ(std::string(env_bytes.begin(), env_bytes.begin() + 69), env);
    EXPECT_EQ(x86::read_u16(cpu, 0x302D), 1);
    EXPECT_EQ(env_bytes[69], 0) << "nothing behind the block";

    for (uint32_t n = 0; n < 256; ++n) {
        SCOPED_TRACE(testing::Message() << "vector " << n);
        // Each vector has an 8-byte slot holding the trap 0F FF, the number as a little-endian
        // word, and CF, an IRET. For vector 0x21 the stub is at 0xF0108 and its real-mode vector
        // is 0xF0000108, that is F000:0108, which is the same linear address. Both vector tables
        // thus lead to one stub.
        const uint32_t stub = 0xF0000 + 8 * n;
        EXPECT_EQ(guest_bytes(cpu, stub, 5),
                  (std::vector<uint8_t>{0x0F, 0xFF, uint8_t(n), 0x00, 0xCF}));
        EXPECT_EQ(vm.machine.pm_vectors[n].selector, 0x08);
        EXPECT_EQ(vm.machine.pm_vectors[n].offset, stub);
        EXPECT_EQ(vm.machine.rm_vectors[n], 0xF0000000u | (8 * n));
    }
    // The slot right behind vector 255, since 0xF0000 + 8 * 256 = 0xF0800. Its trap number is
    // 0x100, the first one no interrupt can have, and it ends in HLT instead of IRET.
    EXPECT_EQ(guest_bytes(cpu, 0xF0800, 5), (std::vector<uint8_t>{0x0F, 0xFF, 0x00, 0x01, 0xF4}));

    // The executable's code at link + 0x400000: the program's first move, B8 imm32.
    EXPECT_EQ(guest_bytes(cpu, 0x410000, 5), (std::vector<uint8_t>{0xB8, 0x67, 0x45, 0x23, 0x01}));
}

TEST(Boot, FreshMachineAndVm)
{
    const BootRoot r;
    const game::Vm vm = r.boot();
    const game::Machine& m = vm.machine;
    EXPECT_EQ(m.pixel_budget, 921600u);
    EXPECT_FALSE(m.pixel_budget_fixed);
    EXPECT_FALSE(m.trace_irq);
    EXPECT_FALSE(m.trace_ints);
    EXPECT_FALSE(m.verify.has_value());
    EXPECT_EQ(m.resolution_index, 3u);
    EXPECT_EQ(m.look_speed, 1.0f);
    EXPECT_EQ(m.stick_deadzone, 0.18f);
    EXPECT_FALSE(m.renderer_vulkan);
    EXPECT_EQ(m.audio.music.kind, game::MusicKind::None);
    EXPECT_FALSE(m.audio.active);
    EXPECT_TRUE(m.timer_events.empty());
    EXPECT_TRUE(m.scancodes.empty());
    EXPECT_TRUE(m.bios_keys.empty());
    EXPECT_EQ(m.clock, 0.0);
    // The default disk transfer area is at offset 0x80 of the prefix at 0x2000, so it shares its
    // bytes with the command tail.
    EXPECT_EQ(m.dta, 0x2080u);

    EXPECT_EQ(vm.ips, 60000000.0);
    EXPECT_FALSE(vm.trace);
    EXPECT_FALSE(vm.last_instant.has_value());
    EXPECT_EQ(vm.count_enabled, 0u);
    EXPECT_EQ(vm.count_hits, 0u);
    EXPECT_TRUE(vm.watch.empty());
    EXPECT_FALSE(vm.profile.has_value());
    EXPECT_EQ(vm.profile_start, 0.0);
    EXPECT_EQ(vm.scene_forced, 0u);
    EXPECT_EQ(vm.vehicle_forced, 0u);
}

TEST(Boot, OptionsReachTheVm)
{
    BootRoot r;
    r.options.trace = true;
    r.options.ips = 1234.5;
    const game::Vm vm = r.boot();
    EXPECT_TRUE(vm.trace);
    EXPECT_TRUE(vm.cpu.trace_on);
    // The address ring is allocated only when tracing is on; ProcessorStartState expects it empty
    // without the option.
    EXPECT_EQ(vm.cpu.eip_ring, std::vector<uint32_t>(64, 0));
    EXPECT_EQ(vm.ips, 1234.5);
}

// The settings file gives the values, the command line replaces resolution and renderer, and
// verification forces the game's own resolution over both.
TEST(Boot, SettingsThenCommandLineThenVerification)
{
    struct Case {
        const char* name;
        const char* settings; // nullptr: no file
        // Empty means that the command line gave no resolution. Index 0 is a valid choice, so it
        // could not serve as that mark.
        std::optional<uint64_t> resolution;
        game::RendererChoice renderer;
        bool verify;
        uint64_t want_index;
        bool want_vulkan;
    };
    using R = game::RendererChoice;
    // The sources in a row disagree where precedence matters. In "verify beats both" the file asks
    // for 800x600, which is index 1, and the option for 7, yet the result is 0. The last row shows
    // that verification leaves the renderer from the file alone.
    const Case cases[] = {
        {"no file",               nullptr,                                 {}, R::Unset,    false, 3, false},
        {"file",                  "resolution=800x600\nrenderer=vulkan\n", {}, R::Unset,    false, 1, true },
        {"option beats file",     "resolution=800x600\n",                  7,  R::Unset,    false, 7, false},
        {"software beats file",   "renderer=vulkan\n",                     {}, R::Software, false, 3, false},
        {"vulkan option",         nullptr,                                 {}, R::Vulkan,   false, 3, true },
        {"verify beats both",     "resolution=800x600\n",                  7,  R::Unset,    true,  0, false},
        {"verify keeps renderer", "renderer=vulkan\n",                     {}, R::Unset,    true,  0, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BootRoot r;
        if (c.settings)
            qvtest::write_text_file(r.root / "run" / "NATIVE.CNF", c.settings);
        r.options.resolution = c.resolution;
        r.options.renderer = c.renderer;
        std::map<std::string, std::string> env;
        if (c.verify)
            env["QV_VERIFY"] = "";
        const game::Vm vm = r.boot(env);
        EXPECT_EQ(vm.machine.resolution_index, c.want_index);
        EXPECT_EQ(vm.machine.renderer_vulkan, c.want_vulkan);
        // Rows without a settings file expect empty text here, which relies on read_text_file
        // giving an empty string for a file that does not exist.
        EXPECT_EQ(qvtest::read_text_file(r.root / "run" / "NATIVE.CNF"),
                  c.settings ? c.settings : "")
            << "the overrides are not written back";
    }
}

TEST(Boot, EnvironmentSwitchesReachTheVm)
{
    const BootRoot r;
    // All switches are set at once, in awkward spellings that must still be accepted. The flags
    // count by being present, so "0" and "no" turn them on too. QV_WATCH drops zz and strips the
    // repeated prefix of 0x0x10, leaving 0x10, and addresses move up by 0x400000: 0x447B90 becomes
    // 0x847B90.
    const game::Vm vm = r.boot({
        {"QV_NATIVE_PIXELS", "20000000"          },
        {"QV_TRACE_IRQ",     ""                  },
        {"QV_TRACE_INTS",    "0"                 },
        {"QV_VERIFY",        " RND , all"        },
        {"QV_VERIFY_EVERY",  "+5"                },
        {"QV_WATCH",         "0x5E2DE8,zz,0x0x10"},
        {"QV_PROFILE",       "no"                },
        {"QV_COUNT",         "447B90"            },
        {"QV_PROFILE_START", "2.5"               },
        {"QV_SCENE",         "+12"               },
        {"QV_VEHICLE",       "4294967295"        },
    });
    const game::Machine& m = vm.machine;
    EXPECT_EQ(m.pixel_budget, 11059200u);
    EXPECT_TRUE(m.pixel_budget_fixed);
    EXPECT_TRUE(m.trace_irq);
    EXPECT_TRUE(m.trace_ints);
    ASSERT_TRUE(m.verify.has_value());
    EXPECT_EQ(m.verify->names, (std::vector<std::string>{"RND", "all"}));
    EXPECT_TRUE(m.verify->all);
    EXPECT_EQ(m.verify->every, 5u);
    EXPECT_EQ(m.verify->print_limit, 40u);
    EXPECT_EQ(m.verify->checked, 0u);
    EXPECT_EQ(m.verify->mismatches, 0u);
    EXPECT_TRUE(m.verify->call_counts.empty());
    EXPECT_TRUE(m.verify->per_hook.empty());
    ASSERT_EQ(vm.watch.size(), 2u);
    EXPECT_EQ(vm.watch[0].linear, 0x9E2DE8u);
    EXPECT_EQ(vm.watch[1].linear, 0x400010u);
    ASSERT_TRUE(vm.profile.has_value());
    EXPECT_TRUE(vm.profile->empty());
    EXPECT_EQ(vm.count_enabled, 1u);
    EXPECT_EQ(vm.count_linear, 0x847B90u);
    EXPECT_EQ(vm.profile_start, 2.5);
    EXPECT_EQ(vm.scene_forced, 1u);
    EXPECT_EQ(vm.scene_value, 12u);
    EXPECT_EQ(vm.vehicle_forced, 1u);
    EXPECT_EQ(vm.vehicle_value, 0xFFFFFFFFu);
}

// Rows 1-93 always; the host features (code patches, trampolines, return traps, rows 94-121) only
// without verification. Rows whose native does not exist yet take no index.
TEST(Boot, HooksAndHostFeatures)
{
    struct Case {
        const char* name;
        bool verify;
    };
    const Case cases[] = {
        {"playing",   false},
        {"verifying", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BootRoot r;
        std::map<std::string, std::string> env;
        if (c.verify)
            env["QV_VERIFY"] = "all";
        const game::Vm vm = r.boot(env);
        const game::Machine& m = vm.machine;
        const x86::Cpu& cpu = vm.cpu;

        std::vector<std::string> want_names;
        // Verification ends the table early, at the replaced routines, so the rows for host
        // features never get a hook.
        const size_t rows = c.verify ? game::REPLACED_ROUTINE_ROWS : game::HOOK_ROW_COUNT;
        for (size_t k = 0; k < rows; ++k) {
            if (game::HOOK_TABLE[k].native)
                want_names.emplace_back(game::HOOK_TABLE[k].name);
        }
        std::vector<std::string> names;
        for (const auto& h : m.hooks)
            names.push_back(h.name);
        // The order counts as well as the set, because a hook's position in the list determines
        // its trap number, checked below.
        EXPECT_EQ(names, want_names);
        // Each trap is in place unless a later hook took over its site.
        for (size_t i = 0; i < m.hooks.size(); ++i) {
            // Two hooks may share a site, and the later one then overwrites the trap. If hooks 2
            // and 5 had the same link address, the bytes there would hold 0x205, so only hook 5
            // can be checked.
            bool shadowed = false;
            for (size_t j = i + 1; j < m.hooks.size(); ++j)
                shadowed = shadowed || m.hooks[j].link == m.hooks[i].link;
            if (shadowed)
                continue;
            // Hook numbers start at 0x200, above the interrupt stubs and the extra stub at 0x100.
            // The number is stored low byte first, so hook 3 reads 0F FF 03 02.
            const uint16_t id = uint16_t(0x200 + i);
            EXPECT_EQ(guest_bytes(cpu, m.hooks[i].link + 0x400000, 4),
                      (std::vector<uint8_t>{0x0F, 0xFF, uint8_t(id), uint8_t(id >> 8)}))
                << m.hooks[i].name;
        }

        // Both forms are MOV ESI with a 32-bit constant; the patch changes the constant from 2 to
        // 0 and leaves the length as it was.
        const std::vector<uint8_t> mov_esi =
            c.verify ? std::vector<uint8_t>{0xBE, 0x02, 0x00, 0x00, 0x00}
                     : std::vector<uint8_t>{0xBE, 0x00, 0x00, 0x00, 0x00};
        EXPECT_EQ(guest_bytes(cpu, 0x41025B, 5), mov_esi);
        // The original instruction loads EAX from memory at 0x5E38CC, and the patch loads the
        // constant 1 instead. Both take 5 bytes, so the code behind each site stays where it is.
        const std::vector<uint8_t> menu_read =
            c.verify ? std::vector<uint8_t>{0xA1, 0xCC, 0x38, 0x5E, 0x00}
                     : std::vector<uint8_t>{0xB8, 0x01, 0x00, 0x00, 0x00};
        for (const uint32_t site :
             {0x44EDE4u, 0x44F9D6u, 0x44FBF9u, 0x4553B8u, 0x455E57u, 0x4567A1u})
            EXPECT_EQ(guest_bytes(cpu, site, 5), menu_read) << std::hex << site;

        // 13 trampolines and 3 return traps, one 4 KiB slot each.
        EXPECT_EQ(m.guest_alloc_top, c.verify ? 0x800000u : 0x810000u);
        for (const uint32_t t : m.trampolines)
            EXPECT_EQ(t == 0, c.verify);
        EXPECT_EQ(m.options_return_trap, c.verify ? 0u : 0x80D000u);
        EXPECT_EQ(m.menu_render_return_trap, c.verify ? 0u : 0x80E000u);
        EXPECT_EQ(m.publish_return_trap, c.verify ? 0u : 0x80F000u);
        EXPECT_EQ(m.resolution_index, c.verify ? 0u : 3u);
    }
}

TEST(Boot, UnreadableOrBadExecutableIsAnError)
{
    {
        SCOPED_TRACE("missing");
        const BootRoot r(false);
        const auto vm = game::try_boot(r.options, qvtest::env_table({}));
        ASSERT_FALSE(vm.ok());
        EXPECT_EQ(vm.error(), "QV_HI.EXE not found: No such file or directory");
        // The run directory comes first and stays.
        EXPECT_TRUE(fs::is_directory(r.root / "run" / "SAVEGAME"));
    }
    {
        SCOPED_TRACE("directory");
        const BootRoot r(false);
        // The name exists here but can't be read as a file. The prefix of the message is the same
        // as for a missing file; only the system's reason behind it differs.
        fs::create_directories(r.root / "iso" / "QUORVANE" / "QV_HI.EXE");
        const auto vm = game::try_boot(r.options, qvtest::env_table({}));
        ASSERT_FALSE(vm.ok());
        EXPECT_EQ(vm.error(), "QV_HI.EXE not found: Is a directory");
    }
    {
        SCOPED_TRACE("not LE");
        const BootRoot r(false);
        // The file can be read and even starts with the MZ signature, so the error comes from the
        // loader and has the prefix "load:".
        qvtest::write_text_file(r.root / "iso" / "QUORVANE" / "QV_HI.EXE", "MZ but nothing more");
        const auto vm = game::try_boot(r.options, qvtest::env_table({}));
        ASSERT_FALSE(vm.ok());
        EXPECT_EQ(vm.error(), "load: \"not an LE executable\"");
    }
}

// GoogleTest runs suites whose names end in DeathTest before the others, so the suffix matters.
TEST(BootDeathTest, MissingExecutableStopsTheProgram)
{
    // In this style the child process starts the test binary afresh and runs this test up to the
    // EXPECT_EXIT, instead of continuing from a bare fork. GoogleTest restores the flag after the
    // test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const BootRoot r(false);
    EXPECT_EXIT((void)game::boot(r.options), testing::ExitedWithCode(1),
                "^QV_HI.EXE not found: No such file or directory\n$");
}

} // namespace
