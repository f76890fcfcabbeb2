// The x87 environment and state images (FNSTENV/FLDENV, FNSAVE/FRSTOR, 32-bit layouts only),
// FNINIT, and the 64-bit integer store.
#include <cmath>

#include "x86/x87.h"
#include "x86/x87_format.h"

namespace x86 {

// Turns the x87 state into guest memory images and back, the full image being built on the
// environment. Loading takes the environment first because its TOP decides which slot each
// register fills. Tags go by physical slot, registers by ST order.
uint16_t fpu_tag_word(const Cpu& cpu)
{
    uint16_t tags = 0;
    for (unsigned i = 0; i < 8; ++i) {
        unsigned t;
        // Emptiness is tested first, since a reset slot also holds 0.0 and would otherwise get tag
        // 1.
        if (cpu.fpu_empty & (1u << i))
            t = 3;
        else if (cpu.fpu_regs[i] == 0.0)
            t = 1;
        else
            t = 0;
        tags = uint16_t(tags | (t << (2 * i)));
    }
    return tags;
}

void fpu_reset(Cpu& cpu)
{
    for (double& r : cpu.fpu_regs)
        r = 0.0;
    cpu.fpu_top = 0;
    cpu.fpu_control = FPU_CONTROL_INIT;
    cpu.fpu_status = 0;
    cpu.fpu_empty = 0xFF;
}

void fnstenv(Cpu& cpu, uint32_t a)
{
    write_u32(cpu, a, 0xFFFF0000u | cpu.fpu_control);
    write_u32(cpu, a + 4, 0xFFFF0000u | fpu_status_word(cpu));
    write_u32(cpu, a + 8, 0xFFFF0000u | fpu_tag_word(cpu));
    for (uint32_t off = 12; off < FPU_ENV_SIZE; off += 4)
        write_u32(cpu, a + off, 0);
}

void fldenv(Cpu& cpu, uint32_t a)
{
    const uint16_t control = read_u16(cpu, a);
    const uint16_t status = read_u16(cpu, a + 4);
    const uint16_t tags = read_u16(cpu, a + 8);
    cpu.fpu_control = control;
    // TOP is kept apart in fpu_top, so 0x3800 gives status 0 and TOP 7.
    cpu.fpu_status = status & 0xC7FF;
    cpu.fpu_top = (status >> 11) & 7;
    uint8_t empty = 0;
    for (unsigned i = 0; i < 8; ++i)
        if (((tags >> (2 * i)) & 3) == 3)
            empty = uint8_t(empty | (1u << i));
    cpu.fpu_empty = empty;
}

void fnsave(Cpu& cpu, uint32_t a)
{
    fnstenv(cpu, a);
    uint8_t image[80];
    for (unsigned i = 0; i < 8; ++i)
        f64_to_f80(fpu_st(cpu, i), image + 10 * i);
    write_bytes(cpu, a + FPU_ENV_SIZE, image, sizeof image);
    fpu_reset(cpu);
}

void frstor(Cpu& cpu, uint32_t a)
{
    fldenv(cpu, a);
    uint8_t image[80];
    read_bytes(cpu, a + FPU_ENV_SIZE, image, sizeof image);
    // fpu_set_st would clear the empty bits just loaded, so slots are written directly; with TOP
    // 6, ST(2) lands in slot 0.
    for (unsigned i = 0; i < 8; ++i)
        cpu.fpu_regs[fpu_slot(cpu, i)] = f80_to_f64(image + 10 * i);
}

void fist_m64(Cpu& cpu, uint32_t a, double value)
{
    // round_by_rc masks to two bits, so control bits above RC don't matter.
    write_u64(cpu, a, fpu_to_int64(round_by_rc(value, cpu.fpu_control >> 10)));
}

} // namespace x86
