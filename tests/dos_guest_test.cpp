// qv-label: dos
// A nasm guest program runs on the executor and reaches the DOS services through INT 21h:
// open, read, seek, copy-on-write, create, find and delete on a temporary run directory and asset
// package. Until the machine's own interrupt dispatch exists, a small host here builds the
// register packet and writes it back the way the dispatch does.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "game/dos.h"
#include "game/machine.h"
#include "game/memory_map.h"
#include "tests/support/paths.h"
#include "tests/support/temp_dir.h"
#include "tools/flat_guest.h"
#include "x86/exec.h"
#include "x86/flags.h"

namespace fs = std::filesystem;

namespace {

// A small CPU host stands between the stepped guest and game::dos_int21: interrupt() copies the
// general registers, DS, ES and the flags into a DosRegs packet, lets the service change it, and
// writes the results back to the same Cpu. The test prepares an asset root and a run root in a
// temporary directory, loads the nasm program, and steps it until it stops. It then judges the run
// by the exit code, the console text and the files left in both roots.
class DosOnlyHost : public x86::CpuHost {
  public:
    explicit DosOnlyHost(game::Machine& m) : m_(m) {}
    x86::PmVector pm_vector(uint8_t n) override { return m_.pm_vectors[n]; }
    void interrupt(x86::StepResult& out, x86::Cpu& cpu, uint8_t n) override
    {
        out.set_continue();
        if (n != 0x21) {
            out.stop(x86::StopReason::Unimplemented, n, "interrupt other than 21h");
            return;
        }
        game::DosRegs r;
        r.eax = cpu.regs[x86::EAX];
        r.ebx = cpu.regs[x86::EBX];
        r.ecx = cpu.regs[x86::ECX];
        r.edx = cpu.regs[x86::EDX];
        r.esi = cpu.regs[x86::ESI];
        r.edi = cpu.regs[x86::EDI];
        r.ebp = cpu.regs[x86::EBP];
        r.flags = x86::compute_eflags(cpu);
        r.ds = cpu.segs[x86::DS].selector;
        r.es = cpu.segs[x86::ES].selector;
        game::dos_int21(out, m_, cpu, r);
        // A stop leaves the CPU registers as they were at the INT; the packet is written back only
        // when the guest is to go on.
        if (!out.is_continue())
            return;
        cpu.regs[x86::EAX] = r.eax;
        cpu.regs[x86::EBX] = r.ebx;
        cpu.regs[x86::ECX] = r.ecx;
        cpu.regs[x86::EDX] = r.edx;
        cpu.regs[x86::ESI] = r.esi;
        cpu.regs[x86::EDI] = r.edi;
        cpu.regs[x86::EBP] = r.ebp;
        if (r.es != cpu.segs[x86::ES].selector)
            x86::load_segment(cpu, x86::ES, r.es);
        if (r.ds != cpu.segs[x86::DS].selector)
            x86::load_segment(cpu, x86::DS, r.ds);
        // Only carry and zero (0x41) come from the packet; the mask 0x3F7F94 keeps the guest's
        // other flags, and bit 1 always reads as one.
        cpu.eflags = (x86::compute_eflags(cpu) & 0x3F7F94u) | (r.flags & 0x41u) | 2u;
        // The merged flags now sit in eflags, so no pending lazy operation may be left to replace
        // them.
        cpu.lazy_op = 0;
    }
    void host_trap(x86::StepResult& out, x86::Cpu&, uint16_t id) override
    {
        out.stop(x86::StopReason::InvalidOpcode, id);
    }
    uint32_t port_in(uint16_t, uint8_t) override { return 0xFFFFFFFFu; }
    void port_out(uint16_t, uint8_t, uint32_t) override {}

  private:
    game::Machine& m_;
};

TEST(DosGuestProgram, FilesThroughInt21)
{
    qvtest::TempDir tmp;
    game::Machine m;
    x86::Cpu cpu;
    m.vfs.game_root = tmp.path() / "iso" / "QUORVANE";
    m.vfs.run_root = tmp.path() / "run";
    fs::create_directories(m.vfs.run_root);
    qvtest::write_text_file(m.vfs.game_root / "Data" / "ReadMe.txt", "Hello from the assets\r\n");
    qvtest::write_text_file(m.vfs.game_root / "SAVE1.SAV", "slot one");

    std::vector<uint8_t> code = qvtest::read_file_bytes(qvtest::guest_program_path("dos_files"));
    ASSERT_EQ(qvtools::load_flat(cpu, code, 0x401000, 0x300000), "");
    DosOnlyHost host(m);
    testing::internal::CaptureStderr();
    x86::StepResult r;
    // The step limit turns a guest that loops forever into a failed assertion below instead of a
    // hung test.
    for (int n = 0; n < 100000; ++n) {
        x86::step(r, cpu, host);
        if (!r.is_continue())
            break;
    }
    // The capture has to end before the first ASSERT, which may return from the test; its text
    // goes into the failure message.
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.is(x86::StopReason::Stop)) << x86::stop_reason_text(r) << "\n" << err;
    ASSERT_EQ(m.exit_requested, 1u);
    EXPECT_EQ(m.exit_code, 0u) << "the guest's failing step";
    EXPECT_EQ(m.console_text, "done\r\n");
    // The guest's write lands in a copy under the run root, while the asset keeps its lower-case
    // text.
    EXPECT_EQ(qvtest::read_text_file(m.vfs.run_root / "SAVE1.SAV"), "slot ONE");
    EXPECT_EQ(qvtest::read_text_file(m.vfs.game_root / "SAVE1.SAV"), "slot one");
    EXPECT_TRUE(fs::is_directory(m.vfs.run_root / "SAVEGAME"));
    EXPECT_FALSE(fs::exists(m.vfs.run_root / "SAVEGAME" / "NEW.SAV"));
    EXPECT_FALSE(fs::exists(m.vfs.run_root / "DATA")) << "reads copy nothing";
}

} // namespace
