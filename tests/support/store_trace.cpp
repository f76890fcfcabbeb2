/*
 * Turns the CPU's write journal into a plain list of byte addresses that can be compared directly
 * with the expansion of an expected list of stores.
 */
#include "tests/support/store_trace.h"

namespace qvtest {

void start_store_trace(x86::Cpu& cpu)
{
    cpu.journal.clear();
    cpu.journal_on = 1;
}

std::vector<uint32_t> stop_store_trace(x86::Cpu& cpu)
{
    cpu.journal_on = 0;
    std::vector<uint32_t> out;
    for (const x86::JournalEntry& e : cpu.journal)
        out.push_back(e.addr);
    cpu.journal.clear();
    return out;
}

std::vector<uint32_t> store_bytes(std::initializer_list<Store> stores)
{
    std::vector<uint32_t> out;
    for (const Store& s : stores)
        for (uint32_t i = 0; i < s.len; ++i)
            out.push_back((s.addr + i) & x86::GUEST_ADDR_MASK);
    return out;
}

} // namespace qvtest
