// The host code page: a prologue that loads the state block (RDI) into the registers and the
// flags, the instruction under test, and an epilogue that stores them back.
#include "tests/support/host_cpu.h"

#include <cstring>
#include <sys/mman.h>

#include "x86/flags.h"

namespace qvtest {

namespace {

constexpr size_t PAGE = 4096;

// State block: eight u64 registers in encoding order, then the u64 flags.
const uint8_t PROLOGUE[] = {
    0x53, 0x55, 0x41, 0x57,       // push rbx; push rbp; push r15
    0x49, 0x89, 0xFF,             // mov r15, rdi
    0x49, 0x8B, 0x07,             // mov rax, [r15]
    0x49, 0x8B, 0x4F, 0x08,       // mov rcx, [r15+8]
    0x49, 0x8B, 0x57, 0x10,       // mov rdx, [r15+16]
    0x49, 0x8B, 0x5F, 0x18,       // mov rbx, [r15+24]
    0x49, 0x8B, 0x6F, 0x28,       // mov rbp, [r15+40]
    0x49, 0x8B, 0x77, 0x30,       // mov rsi, [r15+48]
    0x49, 0x8B, 0x7F, 0x38,       // mov rdi, [r15+56]
    0x41, 0xFF, 0x77, 0x40, 0x9D, // push qword [r15+64]; popfq
};
const uint8_t EPILOGUE[] = {
    0x9C, 0x41, 0x8F, 0x47, 0x40, // pushfq; pop qword [r15+64]
    0xFC,                         // cld: the ABI wants DF clear on return
    0x49, 0x89, 0x07,             // mov [r15], rax
    0x49, 0x89, 0x4F, 0x08,       // mov [r15+8], rcx
    0x49, 0x89, 0x57, 0x10,       // mov [r15+16], rdx
    0x49, 0x89, 0x5F, 0x18,       // mov [r15+24], rbx
    0x49, 0x89, 0x6F, 0x28,       // mov [r15+40], rbp
    0x49, 0x89, 0x77, 0x30,       // mov [r15+48], rsi
    0x49, 0x89, 0x7F, 0x38,       // mov [r15+56], rdi
    0x41, 0x5F, 0x5D, 0x5B, 0xC3, // pop r15; pop rbp; pop rbx; ret
};

} // namespace

HostCpu::HostCpu()
{
    void* p = mmap(nullptr, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    void* d =
        mmap(nullptr, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p != MAP_FAILED && d != MAP_FAILED) {
        page_ = static_cast<uint8_t*>(p);
        data_ = static_cast<uint8_t*>(d);
    } else {
        if (p != MAP_FAILED)
            munmap(p, PAGE);
        if (d != MAP_FAILED)
            munmap(d, PAGE);
    }
}

HostCpu::~HostCpu()
{
    if (page_)
        munmap(page_, PAGE);
    if (data_)
        munmap(data_, PAGE);
}

HostRegs HostCpu::run(const std::vector<uint8_t>& insn, const HostRegs& in)
{
    if (insn != loaded_) {
        mprotect(page_, PAGE, PROT_READ | PROT_WRITE);
        size_t n = 0;
        std::memcpy(page_, PROLOGUE, sizeof PROLOGUE);
        n += sizeof PROLOGUE;
        std::memcpy(page_ + n, insn.data(), insn.size());
        n += insn.size();
        std::memcpy(page_ + n, EPILOGUE, sizeof EPILOGUE);
        mprotect(page_, PAGE, PROT_READ | PROT_EXEC);
        loaded_ = insn;
    }

    uint64_t state[9] = {};
    for (int r = 0; r < 8; ++r)
        state[r] = in.regs[r];
    state[8] = (in.eflags & x86::ARITH_FLAGS) | 0x202;
    reinterpret_cast<void (*)(uint64_t*)>(page_)(state);
    HostRegs out;
    for (int r = 0; r < 8; ++r)
        out.regs[r] = r == x86::ESP ? in.regs[r] : static_cast<uint32_t>(state[r]);
    out.eflags = static_cast<uint32_t>(state[8]);
    return out;
}

HostRegs host_regs_of(const x86::Cpu& cpu)
{
    HostRegs h;
    std::memcpy(h.regs, cpu.regs, sizeof h.regs);
    h.eflags = x86::compute_eflags(cpu);
    return h;
}

} // namespace qvtest
