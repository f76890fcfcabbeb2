// qv-label: hooks
// The hook registry on a synthetic game image: the installation order with its record count,
// indices, trap bytes, saved code, trampolines, return traps and slot addresses; QV_NO_HOOK;
// the code checks that end the program; the routing of hook trap ids and the verifier's pick.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "machine/hooks.h"
#include "machine/host_trap.h"
#include "machine/le.h"
#include "machine/machine.h"
#include "native/guest.h"
#include "native/mod.h"
#include "tests/support/guest_bench.h"
#include "tests/support/hook_image.h"
#include "tests/support/le_builder.h"
#include "x86/guest_call.h"

namespace {

using game::HookTable;
using game::Machine;
using x86::Cpu;
using x86::StepResult;
using x86::StopReason;

// Installs the hook table on a synthetic game image and compares guest memory and the Machine's
// records with the image as built. The HookInstall fixture loads a fresh image, and
// original_dword() recomputes the bytes that stood at a site before the installation. Later tests
// execute a trampoline, emulate a native's return and route trap ids to hooks without that image.
// QV_NO_HOOK is state of the whole process, so the fixture clears it and NoHookEnv limits it to a
// scope. Table rows and records hold link addresses; adding LINK gives the linear address used for
// guest memory.
constexpr uint32_t LINK = x86::LINK_BASE;

// Does nothing but let the guest go on. Its address also serves as the mark that a record took
// over the native of its row.
void continue_native(StepResult& out, Machine&, Cpu&) { out.set_continue(); }

// The registration table with every row given a native, as once every native is built.
HookTable full_table()
{
    // A copy, so that filling in natives does not change the table shared by the other tests.
    HookTable t = game::HOOK_TABLE;
    for (game::HookRow& row : t)
        row.native = continue_native;
    return t;
}

// Sets QV_NO_HOOK for one test and restores its absence.
class NoHookEnv {
  public:
    // The variable is read during install_hooks, so the guard must be alive across that call. The
    // last argument of setenv replaces a value that is already there.
    explicit NoHookEnv(const char* value) { setenv("QV_NO_HOOK", value, 1); }
    ~NoHookEnv() { unsetenv("QV_NO_HOOK"); }
};

std::vector<uint8_t> bytes_at(const Cpu& cpu, uint32_t addr, size_t n)
{
    std::vector<uint8_t> v(n);
    x86::read_bytes(cpu, addr, v.data(), n);
    return v;
}

// A space follows each byte, the last one too, which is why the expected strings in the tests end
// in a space.
std::string hex(const std::vector<uint8_t>& v)
{
    std::string s;
    for (uint8_t b : v)
        s += fmt::format("{:02X} ", b);
    return s;
}

// The dword at a link address of the image as built, before anything is installed.
uint32_t original_dword(uint32_t link)
{
    // Built on the first call and kept, since the tests ask for many dwords of the same image. The
    // sites are planted after the pattern because they overwrite parts of it.
    static const std::vector<uint8_t> object = [] {
        std::vector<uint8_t> o(qvtest::HOOK_IMAGE_SIZE);
        for (uint32_t i = 0; i < o.size(); ++i)
            o[i] = qvtest::hook_image_pattern(qvtest::HOOK_IMAGE_LINK_BASE + i);
        qvtest::plant_hook_sites(o, qvtest::HOOK_IMAGE_LINK_BASE);
        return o;
    }();
    // The link address and the three bytes after it must lie inside the image; an address below
    // the base would wrap to a huge index.
    const uint32_t o = link - qvtest::HOOK_IMAGE_LINK_BASE;
    // Little-endian: the bytes 0F FF 10 02 give 0210FF0Fh. The top byte is widened to unsigned
    // before the shift, so that a value of 80h or more does not shift into the sign of an int.
    return object[o] | object[o + 1] << 8 | object[o + 2] << 16 | uint32_t(object[o + 3]) << 24;
}

class HookInstall : public testing::Test {
  protected:
    void SetUp() override
    {
        // A value inherited from the shell that runs the tests would drop rows and break the
        // counts.
        unsetenv("QV_NO_HOOK");
        qvtest::LeSpec spec;
        spec.objects.push_back(qvtest::hook_image_object());
        qvtest::LeFile file = qvtest::build_le(spec);
        game::Result<game::LoadedLe> loaded = game::load_le(file.bytes, cpu);
        ASSERT_TRUE(loaded.ok()) << loaded.error();
    }
    // A trap takes four bytes: 0F FF, then the id in little-endian order, so id 210h is stored as
    // 0F FF 10 02. The check is an EXPECT because the fatal ASSERT form cannot be used in a
    // function that returns a value.
    uint32_t trap_id_at(uint32_t link) const
    {
        EXPECT_EQ(x86::read_u16(cpu, link + LINK), 0xFF0F) << fmt::format("site {:05X}", link);
        return x86::read_u16(cpu, link + LINK + 2);
    }
    Machine m;
    Cpu cpu;
};

TEST_F(HookInstall, EveryRowInItsOrder)
{
    const HookTable table = full_table();
    game::install_hooks(m, cpu, table);
    ASSERT_EQ(m.hooks.size(), game::HOOK_ROW_COUNT);
    // Thirteen trampolines take the pages from 800000h to 80C000h, so the return traps get the
    // next three. Records store link addresses, hence the subtraction: 80D000h becomes 40D000h.
    const uint32_t return_trap_links[3] = {0xD000 + 0x800000 - LINK, 0xE000 + 0x800000 - LINK,
                                           0xF000 + 0x800000 - LINK};
    size_t traps = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        const game::HookRow& row = table[i];
        const game::HookRecord& rec = m.hooks[i];
        SCOPED_TRACE(fmt::format("row {} {}", i + 1, row.name));
        const bool is_return_trap = row.trap != game::ReturnTrapSlot::None;
        // Return trap rows have no fixed site in the game, so their address comes from the order
        // in which their slots are made.
        const uint32_t link = is_return_trap ? return_trap_links[traps++] : row.link;
        EXPECT_EQ(rec.name, row.name);
        EXPECT_EQ(rec.link, link);
        EXPECT_EQ(rec.reg_args, row.reg_args);
        EXPECT_EQ(rec.returns_eax, row.returns_eax);
        EXPECT_EQ(rec.native, &continue_native);
        if (i == 16) // Image1::Render: its site now carries the trap of Image1::MenuRender
            EXPECT_EQ(trap_id_at(link), 0x200u + 110);
        else
            EXPECT_EQ(trap_id_at(link), 0x200u + i);
        // Saved code is what stood at the site just before its trap was written. A return trap
        // slot is still zero then, and row 110 finds the trap of row 16 at their shared site: id
        // 210h, read as a dword.
        const uint32_t saved = is_return_trap ? 0u : i == 110 ? 0x0210FF0Fu : original_dword(link);
        EXPECT_EQ(rec.saved_code, saved) << fmt::format("{:08X}", rec.saved_code);
    }
    EXPECT_EQ(traps, 3u);
    EXPECT_EQ(m.options_return_trap, 0x80D000u);
    EXPECT_EQ(m.menu_render_return_trap, 0x80E000u);
    EXPECT_EQ(m.publish_return_trap, 0x80F000u);
    EXPECT_EQ(m.guest_alloc_top, 0x810000u);
}

TEST_F(HookInstall, TrampolinesAndPatches)
{
    game::install_hooks(m, cpu, full_table());
    // Slots in the order they are made, and the field each lands in.
    struct Case {
        uint32_t link;
        uint32_t n;
        size_t field;
    };
    // The order matters: entry k must get the slot at 800000h + k * 1000h. The second number is
    // the count of bytes moved out of the site.
    const Case made[] = {
        {0x4E9EA, 7, game::TRAMP_MENU_WRAP_FIRST + 0},
        {0x54F18, 7, game::TRAMP_MENU_WRAP_FIRST + 1},
        {0x4F5AB, 7, game::TRAMP_MENU_WRAP_FIRST + 2},
        {0x5595C, 7, game::TRAMP_MENU_WRAP_FIRST + 3},
        {0x5403D, 7, game::TRAMP_MENU_WRAP_FIRST + 4},
        {0x53DDC, 4, game::TRAMP_NATIVE_OPTIONS     },
        {0x1899C, 4, game::TRAMP_NATIVE_HUD         },
        {0x6B3F0, 5, game::TRAMP_NATIVE_PRESENT     },
        {0x12DD4, 4, game::TRAMP_GAMEPAD_INPUT      },
        {0x4E690, 4, game::TRAMP_MENU_POINTER       },
        {0x54C20, 4, game::TRAMP_TITLE_POINTER      },
        {0x54D97, 5, game::TRAMP_TITLE_OPTIONS      },
        {0x65D34, 5, game::TRAMP_MENU_RENDER        },
    };
    for (size_t k = 0; k < std::size(made); ++k) {
        const Case& c = made[k];
        SCOPED_TRACE(fmt::format("trampoline of {:05X}", c.link));
        const uint32_t slot = 0x800000 + 0x1000 * uint32_t(k);
        EXPECT_EQ(m.trampolines[c.field], slot);
        std::vector<uint8_t> want;
        // The low byte of the dword at link + j is the original byte at that address, so this
        // collects the displaced code byte by byte.
        for (uint32_t j = 0; j < c.n; ++j)
            want.push_back(static_cast<uint8_t>(original_dword(c.link + j)));
        // This trampoline is made after the trap of row 16 is in place, so it carries that trap
        // along. Running the displaced code therefore still reaches hook 16.
        if (c.link == 0x65D34) // the trap of Image1::Render, index 16, stood there first
            want = {0x0F, 0xFF, 0x10, 0x02, static_cast<uint8_t>(original_dword(c.link + 4))};
        EXPECT_EQ(hex(bytes_at(cpu, slot, c.n)), hex(want));
        EXPECT_EQ(x86::read_u8(cpu, slot + c.n), 0xE9);
        // The jump's operand counts from the end of the five-byte jump, and unsigned wrapping
        // makes backward jumps work.
        const uint32_t target = slot + c.n + 5 + x86::read_u32(cpu, slot + c.n + 1);
        EXPECT_EQ(target, c.link + LINK + c.n) << fmt::format("{:08X}", target);
    }
    // The first trampoline holds 7 bytes, so its operand is at offset 8. The jump ends at 80000Ch
    // and must reach 44E9F1h, a distance of -3B161Bh, which is FFC4E9E5h.
    EXPECT_EQ(x86::read_u32(cpu, 0x800000 + 8), 0xFFC4E9E5u) << "the worked example";

    // This patch turns mov esi, 2 into mov esi, 0, and the six below put mov eax, 1 over a load.
    // Old and new instructions are five bytes long, so the code after them stays where it is.
    EXPECT_EQ(hex(bytes_at(cpu, 0x41025B, 5)), "BE 00 00 00 00 ");
    for (uint32_t site : {0x44EDE4u, 0x44F9D6u, 0x44FBF9u, 0x4553B8u, 0x455E57u, 0x4567A1u})
        EXPECT_EQ(hex(bytes_at(cpu, site, 5)), "B8 01 00 00 00 ") << fmt::format("{:08X}", site);
}

TEST_F(HookInstall, VerifierKeepsTheGameAsLoaded)
{
    // The verifier must be present before the installation, which chooses by it which rows, slots
    // and patches to apply.
    m.verify.emplace();
    game::install_hooks(m, cpu, full_table());
    EXPECT_EQ(m.hooks.size(), game::REPLACED_ROUTINE_ROWS);
    EXPECT_EQ(hex(bytes_at(cpu, 0x41025B, 5)), "BE 02 00 00 00 ");
    EXPECT_EQ(hex(bytes_at(cpu, 0x44EDE4, 5)), "A1 CC 38 5E 00 ");
    // No page was taken from the host-owned area, as neither trampolines nor return traps are made
    // in this mode.
    EXPECT_EQ(m.guest_alloc_top, 0x800000u);
    EXPECT_EQ(m.options_return_trap, 0u);
    EXPECT_EQ(x86::read_u32(cpu, 0x44122 + LINK), original_dword(0x44122));
}

// Rows without a native leave the game's routine in place, while the layout of the host-owned
// area and the code patches stay what they are with every native built.
TEST_F(HookInstall, RowsWithoutNativeLeaveTheGameRoutine)
{
    Machine m2;
    // The second installation below needs unpatched code, since the code checks compare the sites
    // with their bytes before patching. The first one therefore works on a Cpu of its own.
    Cpu cpu2 = cpu;
    game::install_hooks(m2, cpu2);
    EXPECT_EQ(m2.guest_alloc_top, 0x810000u) << "the table as built so far";

    HookTable table = full_table();
    // Row 108 is the options return trap. It has no site in the game, so it is left out of the
    // comparison with the original code and checked through its slot instead.
    for (size_t i : {0u, 17u, 70u, 93u, 108u})
        table[i].native = nullptr;
    game::install_hooks(m, cpu, table);
    EXPECT_EQ(m.hooks.size(), game::HOOK_ROW_COUNT - 5);
    for (size_t i : {0u, 17u, 70u, 93u})
        EXPECT_EQ(x86::read_u32(cpu, table[i].link + LINK), original_dword(table[i].link))
            << table[i].name;
    // Row 0 has no record, so row 1 moves up to index 0 and its trap gets id 200h. Ids follow the
    // position in the records, not the row number.
    EXPECT_EQ(m.hooks[0].name, "Sounds::QVsosInitSystem");
    EXPECT_EQ(trap_id_at(0x66954), 0x200u);
    EXPECT_EQ(m.options_return_trap, 0x80D000u) << "the slot is made all the same";
    // A zero dword means that no trap was written into the slot.
    EXPECT_EQ(x86::read_u32(cpu, 0x80D000), 0u);
    EXPECT_EQ(m.guest_alloc_top, 0x810000u);
}

TEST_F(HookInstall, NoHookList)
{
    struct Case {
        const char* name;
        const char* value;
        std::vector<const char*> skipped;
    };
    // The third field lists one entry for each row that must be missing, so a name shared by five
    // rows appears five times and the expected count falls by five.
    const Case cases[] = {
        {"comma and space",               "RND, memcpy2",                             {"RND", "memcpy2"}              },
        {"lower case matches nothing",    "rnd",                                      {}                              },
        {"padded items, empty items",
         " \tImage1::DrawWall ,,TEXT_LEN\t",                                          {"Image1::DrawWall", "TEXT_LEN"}},
        {"a prefix is not the name",      "Image1::Draw,RN",                          {}                              },
        {"shared name skips every row",
         "Tarn::ControllerMenuWrap",                                                  {"Tarn::ControllerMenuWrap", "Tarn::ControllerMenuWrap", "Tarn::ControllerMenuWrap",
          "Tarn::ControllerMenuWrap", "Tarn::ControllerMenuWrap"}                 },
        {"return traps stay",             "Tarn::OptionsReturn,Video::NativePublish", {}                              },
        {"invalid UTF-8 counts as unset", "RND,\xFF",                                 {}                              },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine mc;
        Cpu cc = cpu;
        {
            // The inner scope ends right after the installation, so the variable is gone before
            // the checks and before the next case.
            NoHookEnv env(c.value);
            game::install_hooks(mc, cc, full_table());
        }
        EXPECT_EQ(mc.hooks.size(), game::HOOK_ROW_COUNT - c.skipped.size());
        // Indices close up behind a skipped row.
        for (size_t i = 0; i < mc.hooks.size(); ++i) {
            const game::HookRecord& rec = mc.hooks[i];
            // The site of Image1::Render holds the id of the later Image1::MenuRender, so the rule
            // below does not apply to it.
            if (rec.link == 0x65D34 && rec.name == "Image1::Render")
                continue;
            EXPECT_EQ(x86::read_u16(cc, rec.link + LINK + 2), 0x200 + i) << rec.name;
        }
        for (const char* name : c.skipped)
            for (const game::HookRecord& rec : mc.hooks)
                EXPECT_NE(rec.name, name);
        EXPECT_EQ(mc.guest_alloc_top, 0x810000u);
    }
}

TEST_F(HookInstall, SkippedRowsRunTheGameCode)
{
    NoHookEnv env("RND, memcpy2");
    game::install_hooks(m, cpu, full_table());
    ASSERT_EQ(m.hooks[70].name, "memset2");
    // The id must match the closed-up index: 200h + 70 is 246h.
    EXPECT_EQ(trap_id_at(0x664C4), 0x246u);
    EXPECT_EQ(x86::read_u32(cpu, 0x6731C + LINK), original_dword(0x6731C)) << "RND";
    EXPECT_EQ(x86::read_u32(cpu, 0x664EC + LINK), original_dword(0x664EC)) << "memcpy2";
}

TEST(HookListed, ItemsTrimmedAndMatchedExactly)
{
    struct Case {
        const char* name;
        const char* list;
        const char* hook;
        bool listed;
    };
    // The Unicode case uses a no-break space and an ideographic space, which take several bytes in
    // UTF-8, so trimming has to work on characters and not on bytes.
    const Case cases[] = {
        {"empty list",          "",                "RND", false},
        {"single",              "RND",             "RND", true },
        {"trailing comma",      "RND,",            "RND", true },
        {"Unicode white space", "\u00A0RND\u3000", "RND", true },
        {"inner space kept",    "R ND",            "RND", false},
        {"last item",           "a,b , RND ",      "RND", true },
        {"longer item",         "RNDX",            "RND", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(game::hook_listed(c.list, c.hook), c.listed);
    }
}

// A site whose bytes differ from what the patch expects ends the program, naming the site.
TEST_F(HookInstall, FailingCodeCheckEndsTheProgram)
{
    // The first seven addresses are the code patches checked above. An installation that patched
    // without comparing first would get past the altered byte and fail this test.
    const uint32_t sites[] = {0x41025B, 0x44EDE4, 0x44F9D6, 0x44FBF9, 0x4553B8, 0x455E57,
                              0x4567A1, 0x415459, 0x41551A, 0x44F042, 0x44FB13, 0x444122};
    for (uint32_t site : sites) {
        SCOPED_TRACE(fmt::format("{:08X}", site));
        // The statement runs in the forked child only.
        EXPECT_DEATH(
            {
                x86::write_u8(cpu, site + 1, x86::read_u8(cpu, site + 1) ^ 0x40);
                game::install_hooks(m, cpu, full_table());
            },
            fmt::format("code check failed at {:08X}: found", site));
    }
}

TEST_F(HookInstall, HostAreaExhausted)
{
    // The installation needs 16 pages: 13 trampolines, then 3 return traps. With 13 left, the
    // first return trap fails; with 12, the last trampoline; with 15, the last return trap. The
    // messages tell these cases apart.
    m.guest_alloc_top = game::HOST_AREA_END - 13 * 0x1000;
    EXPECT_DEATH(game::install_hooks(m, cpu, full_table()), "^options return trap");
    Machine m2;
    m2.guest_alloc_top = game::HOST_AREA_END - 12 * 0x1000;
    EXPECT_DEATH(game::install_hooks(m2, cpu, full_table()), "^native trampoline memory");
    Machine m3;
    m3.guest_alloc_top = game::HOST_AREA_END - 15 * 0x1000;
    EXPECT_DEATH(game::install_hooks(m3, cpu, full_table()), "^presentation return trap");
}

// The executor follows the jump back: the displaced instructions run, then the code behind them.
TEST(Trampoline, RunsTheDisplacedCodeAndJumpsBack)
{
    struct Case {
        const char* name;
        uint32_t site; // linear
        uint32_t alloc_top;
    };
    // The first two cases need a jump back with a negative and a positive distance: from 80000Ah
    // to 401005h, and from 80000Ah to 3FF8005h. The third takes the last page of the area, which
    // must still be usable.
    const Case cases[] = {
        {"site below the slot",         0x401000,  0x800000                    },
        {"site above the slot",         0x3FF8000, 0x800000                    },
        {"slot at the end of the area", 0x401000,  game::HOST_AREA_END - 0x1000},
    };
    // mov eax, 12345678h / mov ecx, 1 / hlt
    const std::vector<uint8_t> code = {0xB8, 0x78, 0x56, 0x34, 0x12, 0xB9,
                                       0x01, 0x00, 0x00, 0x00, 0xF4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::GuestBench bench;
        bench.load(code, c.site);
        bench.machine.guest_alloc_top = c.alloc_top;
        // The function takes a link address, hence the subtraction. Five bytes are exactly the
        // first mov, so no instruction is split between the trampoline and the site.
        const uint32_t slot = game::alloc_trampoline(bench.machine, bench.cpu, c.site - LINK, 5);
        EXPECT_EQ(slot, c.alloc_top);
        EXPECT_EQ(bench.machine.guest_alloc_top, c.alloc_top + 0x1000);
        // The site itself now holds something else; only the trampoline has the first five bytes.
        x86::write_u32(bench.cpu, c.site, 0xCCCCCCCC);
        x86::write_u8(bench.cpu, c.site + 4, 0xCC);
        bench.cpu.eip = slot;
        const StepResult r = bench.run(10);
        EXPECT_TRUE(r.is(StopReason::Halt)) << x86::stop_reason_text(r);
        EXPECT_EQ(bench.cpu.regs[x86::EAX], 0x12345678u);
        EXPECT_EQ(bench.cpu.regs[x86::ECX], 1u);
        // The hlt is the last of the 11 bytes, and EIP stands behind it: the run ended in the
        // original code, not in the slot.
        EXPECT_EQ(bench.cpu.eip, c.site + 11);
    }
}

TEST(NativeArguments, RegistersStackAndEmulatedReturn)
{
    Cpu cpu;
    // Selector 10h picks descriptor 2, whose base is 10000h. With ESP 2000h the stack is at linear
    // 12000h, so a helper that forgot the segment base would read the wrong memory.
    cpu.descriptors[2] = x86::Descriptor{0x10000, 0xFFFFFFFF, 0x93, 1, 0, 1};
    x86::load_segment(cpu, x86::SS, 0x10);
    cpu.regs[x86::EAX] = 0xA;
    cpu.regs[x86::EDX] = 0xD;
    cpu.regs[x86::EBX] = 0xB;
    cpu.regs[x86::ECX] = 0xC;
    cpu.regs[x86::ESP] = 0x2000;
    const uint32_t stack[4] = {0x401234, 0x11, 0x22, 0x33}; // return address, then arguments
    for (uint32_t k = 0; k < 4; ++k)
        x86::write_u32(cpu, 0x12000 + 4 * k, stack[k]);
    EXPECT_EQ(game::reg_arg(cpu, 0), 0xAu);
    EXPECT_EQ(game::reg_arg(cpu, 1), 0xDu);
    EXPECT_EQ(game::reg_arg(cpu, 2), 0xBu);
    EXPECT_EQ(game::reg_arg(cpu, 3), 0xCu);
    EXPECT_EQ(game::stack_arg(cpu, 1), 0x11u);
    EXPECT_EQ(game::stack_arg(cpu, 3), 0x33u);
    StepResult out;
    // Starting from a stop shows that return_eax itself sets the result to continue.
    out.stop(StopReason::Halt);
    game::return_eax(out, cpu, 0x77, 2);
    EXPECT_TRUE(out.is_continue());
    EXPECT_EQ(cpu.eip, 0x401234u);
    // The return takes the return address and two arguments off the stack: 2000h + 4 + 2 * 4 =
    // 200Ch.
    EXPECT_EQ(cpu.regs[x86::ESP], 0x200Cu);
    EXPECT_EQ(cpu.regs[x86::EAX], 0x77u);
}

// --- the routing of trap ids to the hooks ---

template <uint32_t N> void mark_native(StepResult& out, Machine&, Cpu& cpu)
{
    // The number left in EAX tells the tests which native ran.
    cpu.regs[x86::EAX] = N;
    out.set_continue();
}

TEST(HookDispatch, TrapIds)
{
    Machine m;
    Cpu cpu;
    m.hooks.push_back({"A", mark_native<0xA>, 0x1000, 0, 0, false});
    m.hooks.push_back({"B", mark_native<0xB>, 0x2000, 0, 0, false});
    m.hooks.push_back({"C", mark_native<0xC>, 0x3000, 0, 0, false});
    struct Case {
        const char* name;
        uint16_t id;
        int32_t code;
        uint32_t value;
        uint32_t eax;
    };
    // Hook ids start at 200h and index the records directly, so with three hooks 202h runs C and
    // 203h is already out of range. Ids that belong to nothing stop with value FFFh.
    const Case cases[] = {
        {"first hook",              0x200,  x86::STEP_CONTINUE, 0,     0xA},
        {"last hook",               0x202,  x86::STEP_CONTINUE, 0,     0xC},
        {"beyond the table",        0x203,  1,                  0xFFF, 0  },
        {"far beyond",              0xFFFF, 1,                  0xFFF, 0  },
        {"below the guest-call id", 0x101,  1,                  0xFFF, 0  },
        {"between the ranges",      0x10F,  1,                  0xFFF, 0  },
        {"above the timer ids",     0x120,  1,                  0xFFF, 0  },
        {"just below the hooks",    0x1FF,  1,                  0xFFF, 0  },
        {"end of a guest call",     0x100,  4,                  0,     0  },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {:04X}", c.name, c.id));
        // Cleared beforehand, so a 0 afterwards proves that no native ran.
        cpu.regs[x86::EAX] = 0;
        StepResult out;
        game::route_host_trap(out, m, cpu, c.id);
        EXPECT_EQ(out.code, c.code);
        EXPECT_EQ(out.value, c.value);
        EXPECT_EQ(cpu.regs[x86::EAX], c.eax);
        EXPECT_EQ(x86::is_return_trap_stop(out), c.id == 0x100);
    }
}

TEST(HookDispatch, VerifierTakesItsHooks)
{
    Machine m;
    Cpu cpu;
    // The first name is a prefix of the second, which shows whether the verifier compares whole
    // names.
    m.hooks.push_back({"Image1::DrawWall", mark_native<1>, 0x1000, 0, 2, false});
    m.hooks.push_back({"Image1::DrawWallX", mark_native<2>, 0x2000, 0, 2, false});
    m.verify.emplace();
    m.verify->names = {"Image1::DrawWall"};
    // Sampling so rare that the verifier only counts the call and runs the native.
    m.verify->every = UINT64_MAX;
    // Tells the route of a call by whether its counter rose by one. The size check covers a
    // counter list that does not reach this index yet, and a Machine without a verifier counts as
    // 0 before and after.
    auto goes_to_verifier = [&](uint32_t index) {
        StepResult out;
        const uint64_t before =
            m.verify && index < m.verify->call_counts.size() ? m.verify->call_counts[index] : 0;
        game::dispatch_hook(out, m, cpu, index);
        const uint64_t after =
            m.verify && index < m.verify->call_counts.size() ? m.verify->call_counts[index] : 0;
        // The native at index i writes i + 1, so this holds on both routes: a call taken by the
        // verifier must still run the native.
        EXPECT_EQ(cpu.regs[x86::EAX], index + 1) << "the native ran";
        cpu.regs[x86::EAX] = 0;
        return after == before + 1;
    };
    EXPECT_TRUE(goes_to_verifier(0));
    EXPECT_FALSE(goes_to_verifier(1)) << "names match exactly";
    // With this set the list of names no longer matters, so the hook refused just before is taken
    // now.
    m.verify->all = true;
    EXPECT_TRUE(goes_to_verifier(1));
    m.verify.reset();
    EXPECT_FALSE(goes_to_verifier(0));
}

} // namespace
