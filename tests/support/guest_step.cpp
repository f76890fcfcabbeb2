// The flat one-step guest: the segments and descriptors of tools/flat_guest.h.
#include "tests/support/guest_step.h"

#include "tools/flat_guest.h"
#include "x86/exec.h"

namespace qvtest {

GuestStep::GuestStep()
{
    const std::vector<uint8_t> nop(STEP_CODE_LEN, 0x90);
    qvtools::load_flat(*cpu_, nop, STEP_CODE, qvtools::DEFAULT_ESP);
}

x86::StepResult GuestStep::step(const std::vector<uint8_t>& insn, uint32_t at)
{
    // The instruction is the test's setup, not a guest write: keep it out of the journal.
    const uint8_t journal = cpu_->journal_on;
    cpu_->journal_on = 0;
    x86::write_bytes(*cpu_, at, insn);
    cpu_->journal_on = journal;
    return step_at(at);
}

x86::StepResult GuestStep::step_at(uint32_t at)
{
    cpu_->eip = at - cpu_->segs[x86::CS].base;
    cpu_->insn_eip = cpu_->eip;
    x86::StepResult r;
    x86::step(r, *cpu_, host_);
    return r;
}

} // namespace qvtest
