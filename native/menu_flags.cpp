/*
 * Forces two guest menu flags to 1 and 0 unless verification or journalling is active.
 */
#include "native/menu_flags.h"

namespace game {

void force_menu_guest_flags(const std::optional<VerifyState>& verify, x86::Cpu& cpu)
{
    if (verify || cpu.journal_on != 0)
        return;
    x86::write_u32(cpu, MENU_INPUT_FLAG, 1);
    x86::write_u32(cpu, MENU_BLOCK_FLAG, 0);
}

} // namespace game
