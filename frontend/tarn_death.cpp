// The death-sequence natives. The column step is the game's own loop body, byte for byte, so the
// guest screen ends as the game leaves it whatever the host shows; the host picture follows the
// offsets it writes.
#include "frontend/tarn_death.h"

#include <utility>

#include "frontend/compose.h"
#include "frontend/melt.h"
#include "native/guest.h"

namespace game::Tarn {

namespace {

constexpr uint32_t ROW = 640;

} // namespace

void NativeDeathMelt(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    const uint32_t new_picture = cpu.regs[x86::EBP] + MELT_NEW_PICTURE_FROM_EBP;
    // Under the verifier's journal the capture would be host state the game's code never makes.
    if (m.resolution_index != 0 && m.native_layer_active && cpu.journal_on == 0) {
        ComposedFrame frame;
        compose_frame(m, cpu.mem, frame);
        MeltCapture capture;
        capture.composed = std::move(frame.pixels);
        capture.guest_frame.resize(MELT_COLUMNS * MELT_ROWS);
        x86::read_bytes(cpu, new_picture, capture.guest_frame.data(), capture.guest_frame.size());
        capture.width = frame.width;
        capture.height = frame.height;
        m.melt_capture = std::move(capture);
        m.melt_offsets.fill(MELT_START_OFFSET);
        m.melt_running = true;
    }
    cpu.regs[x86::EAX] = new_picture;
    cpu.eip = MELT_START_CONTINUE;
    out.set_continue();
}

void NativeDeathColumn(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    (void)m;
    const uint32_t x = cpu.regs[x86::ECX];
    const uint32_t e = cpu.regs[x86::EAX];
    const uint32_t frame = cpu.segs[x86::SS].base + cpu.regs[x86::ESP];
    const uint32_t new_row0 = x86::read_u32(cpu, frame + MELT_NEW_ROW0_AT);
    const uint32_t screen_row479 = x86::read_u32(cpu, frame + MELT_SCREEN_ROW479_AT);
    auto screen = [&](uint32_t y) { return screen_row479 + x - (479u - y) * ROW; };
    auto fresh = [&](uint32_t y) { return new_row0 + x + ROW * y; };

    // The column slides down by 8 rows, bottom-up so no row is read after it was written.
    const uint32_t lowest = e + 1;
    if (lowest <= 479) {
        for (uint32_t y = 479;; --y) {
            x86::write_u8(cpu, screen(y), x86::read_u8(cpu, screen(y - 8)));
            if (y == lowest)
                break;
        }
    }
    // The 8 rows it uncovered show the new picture.
    if (e >= 7) {
        for (uint32_t y = e;; --y) {
            x86::write_u8(cpu, screen(y), x86::read_u8(cpu, fresh(y)));
            if (y == e - 7 || y == 0)
                break;
        }
    }
    x86::write_u16(cpu, frame + 2 * x, static_cast<uint16_t>(e + 8));

    cpu.regs[x86::EAX] = screen_row479 + x - (487u - e) * ROW;
    cpu.regs[x86::EDX] = new_row0 + x + ROW * (e - 8);
    cpu.regs[x86::EBX] = e - 8;
    cpu.regs[x86::ECX] = e - 8;
    cpu.regs[x86::ESI] = 2 * x;
    cpu.eip = MELT_COLUMN_CONTINUE;
    out.set_continue();
}

void DeathMenuOverlay(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    const uint32_t site = cpu.insn_eip;
    stack_push(cpu, site + DEATH_MENU_JUMP_TARGET);
    stack_push(cpu, m.menu_render_return_trap);
    cpu.eip = x86::read_u32(cpu, cpu.regs[x86::EBX] + 4);
    out.set_continue();
}

} // namespace game::Tarn
