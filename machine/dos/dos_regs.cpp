// Taking the service packet from the Cpu and writing it back.
#include "machine/dos/dos_regs.h"

#include "x86/flags.h"

namespace game {

namespace {

constexpr uint32_t KEPT_FLAGS = 0x3F7F94; // every flag but CF, bit 1, bit 3, bit 5, ZF and bit 15
constexpr uint32_t SERVICE_FLAGS = 0x41;  // CF and ZF
constexpr uint32_t RESERVED_ONE = 0x2;

} // namespace

uint32_t DosRegs::linear_address(const std::vector<x86::Descriptor>& descriptors, uint16_t seg,
                                 uint32_t off) const
{
    if (real_mode)
        return (uint32_t(seg) << 4) + (off & 0xFFFFu);
    return x86::selector_base(descriptors, seg) + off;
}

DosRegs take_dos_regs(const x86::Cpu& cpu)
{
    DosRegs r;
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
    r.real_mode = false;
    return r;
}

void write_back_dos_regs(x86::Cpu& cpu, const DosRegs& regs)
{
    cpu.regs[x86::EAX] = regs.eax;
    cpu.regs[x86::ECX] = regs.ecx;
    cpu.regs[x86::EDX] = regs.edx;
    cpu.regs[x86::EBX] = regs.ebx;
    cpu.regs[x86::ESI] = regs.esi;
    cpu.regs[x86::EDI] = regs.edi;
    cpu.regs[x86::EBP] = regs.ebp;
    // A reload would refresh a cached base the guest may rely on staying as it was.
    if (regs.es != cpu.segs[x86::ES].selector)
        x86::load_segment(cpu, x86::ES, regs.es);
    if (regs.ds != cpu.segs[x86::DS].selector)
        x86::load_segment(cpu, x86::DS, regs.ds);
    cpu.eflags =
        (x86::compute_eflags(cpu) & KEPT_FLAGS) | (regs.flags & SERVICE_FLAGS) | RESERVED_ONE;
    cpu.lazy_op = 0;
}

} // namespace game
