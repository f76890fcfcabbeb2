// The runtime helpers: RND and RANDOM over the shared seeds, the dword fill and the two rectangle
// routines. Every store passes the write barrier and lands at its masked address, so a block that
// runs past the end of guest memory wraps to its start as the game's own loop would.
#include "logic/runtime.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "native/guest.h"

namespace game::runtime {

namespace {

constexpr uint32_t GUEST_SPAN = x86::GUEST_ADDR_MASK + 1u;

// One generator: t = a x (s r q) - b x (s q q), signed 32-bit; brought back by its modulus when
// `negative` says so.
template <typename Negative>
uint16_t step_seed(int32_t s, int32_t q, int32_t a, int32_t b, int32_t modulus, Negative negative)
{
    uint32_t t = uint32_t(a * (s % q)) - uint32_t(b * (s / q));
    if (negative(t))
        t += uint32_t(modulus);
    return uint16_t(t);
}

uint32_t term(uint16_t seed, uint32_t modulus) { return (seed % modulus) * 10000u / modulus; }

// Stores `n` copies of `byte` from `dest`, split where the run wraps past the end of memory.
void fill_run(x86::Cpu& cpu, uint32_t dest, uint32_t n, uint8_t byte)
{
    while (n) {
        const uint32_t at = dest & x86::GUEST_ADDR_MASK;
        const uint32_t len = std::min(n, GUEST_SPAN - at);
        x86::note_write(cpu, at, len);
        std::memset(cpu.mem.data() + at, byte, len);
        dest += len;
        n -= len;
    }
}

} // namespace

uint32_t next_random(x86::Cpu& cpu)
{
    const auto seed = [&](uint32_t k) { return int32_t(int16_t(x86::read_u16(cpu, RNG_SEEDS + 2 * k))); };
    // The game tests the first sum's sign, the other two bit 15 of their low halves.
    const uint16_t s1 = step_seed(seed(0), 177, 171, 2, 30269, [](uint32_t t) { return int32_t(t) < 0; });
    x86::write_u16(cpu, RNG_SEEDS, s1);
    const uint16_t s2 = step_seed(seed(1), 176, 172, 35, 30307, [](uint32_t t) { return (t & 0x8000) != 0; });
    x86::write_u16(cpu, RNG_SEEDS + 2, s2);
    const uint16_t s3 = step_seed(seed(2), 178, 170, 63, 30323, [](uint32_t t) { return (t & 0x8000) != 0; });
    x86::write_u16(cpu, RNG_SEEDS + 4, s3);
    return term(s1, 30269) + term(s2, 30307) + term(s3, 30323);
}

void RND(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const int32_t n = int32_t(reg_arg(cpu, 0));
    // The draw is never negative, so neither is the remainder, and INT_MIN / -1 cannot arise.
    const uint32_t r = n == 0 ? 0u : uint32_t(int32_t(next_random(cpu)) % n);
    return_eax(out, cpu, r, 0);
}

void RANDOM(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    return_eax(out, cpu, next_random(cpu), 0);
}

void STOSD(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const uint32_t dest = cpu.regs[x86::EAX];
    const uint32_t count = cpu.regs[x86::ECX];
    const uint32_t value = cpu.regs[x86::EDX];
    // Past 16 Mi dwords the stores come round to the same addresses with the same value: the
    // memory ends the same whatever the rest of the count.
    const uint32_t stores = std::min(count, GUEST_SPAN / 4u);
    for (uint32_t i = 0; i < stores; ++i)
        x86::write_u32(cpu, dest + 4u * i, value);
    // What the game's fill leaves in ECX: its aligned path counts down a head of k dwords, eight
    // at a time, then the tail of the rest.
    uint32_t ecx = 0;
    if ((dest & 3) == 0) {
        const uint32_t k = ((0u - dest) >> 2) & 7u;
        ecx = (count >= k && ((count - k) & 3u) == 3u) ? 1u : 0u;
    }
    cpu.regs[x86::ECX] = ecx;
    return_eax(out, cpu, dest + 4u * count, 0);
}

void memcpy2(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    uint32_t dest = cpu.regs[x86::EAX];
    uint32_t src = cpu.regs[x86::EDX];
    const uint32_t width = cpu.regs[x86::EBX];
    const uint32_t rows = cpu.regs[x86::ECX];
    const uint32_t dest_stride = stack_arg(cpu, 1);
    const uint32_t src_stride = stack_arg(cpu, 2);
    if (uint64_t(width) * rows > ROW_BLOCK_BYTE_LIMIT) {
        out.stop(x86::StopReason::Unimplemented, 0, ROW_BLOCK_LIMIT_TEXT);
        return;
    }
    uint8_t* mem = cpu.mem.data();
    for (uint32_t r = 0; r < rows; ++r) {
        // Byte by byte, each read just before its store: overlapping rows copy forward.
        for (uint32_t j = 0; j < width; ++j) {
            const uint32_t to = (dest + j) & x86::GUEST_ADDR_MASK;
            x86::note_write(cpu, to, 1);
            mem[to] = mem[(src + j) & x86::GUEST_ADDR_MASK];
        }
        dest += dest_stride;
        src += src_stride;
    }
    emulated_return(out, cpu, 2);
}

void memset2(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    uint32_t dest = cpu.regs[x86::EAX];
    const uint8_t byte = uint8_t(cpu.regs[x86::EDX]);
    const uint32_t width = cpu.regs[x86::EBX];
    const uint32_t rows = cpu.regs[x86::ECX];
    const uint32_t stride = stack_arg(cpu, 1);
    if (width && rows) {
        // Every store writes the same byte, so only the set of addresses matters: a row never
        // covers more than all of memory, and rows repeat once their starts come round.
        const uint32_t run = std::min(width, GUEST_SPAN);
        const uint32_t step = stride & x86::GUEST_ADDR_MASK;
        const uint32_t spacing = step ? std::gcd(step, GUEST_SPAN) : GUEST_SPAN;
        const uint32_t period = GUEST_SPAN / spacing;
        const uint32_t distinct = std::min(rows, period);
        if (rows >= period && run >= spacing) {
            fill_run(cpu, 0, GUEST_SPAN, byte);
        } else if (uint64_t(run) * distinct > ROW_BLOCK_BYTE_LIMIT) {
            out.stop(x86::StopReason::Unimplemented, 0, ROW_BLOCK_LIMIT_TEXT);
            return;
        } else {
            for (uint32_t r = 0; r < distinct; ++r, dest += stride)
                fill_run(cpu, dest, run, byte);
        }
    }
    emulated_return(out, cpu, 1);
}

} // namespace game::runtime
