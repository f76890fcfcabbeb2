// The DPMI functions, dispatched on AX, working directly on the Cpu registers.
#include "machine/dpmi.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "machine/dos/dos.h"
#include "machine/dos/dos_regs.h"
#include "machine/interrupts.h"
#include "machine/memory_map.h"
#include "machine/report_unhandled.h"
#include "x86/flags.h"

namespace game {

namespace {

using x86::Cpu;
using x86::Descriptor;

// Fields in order: base, limit, access, used, code, big. Access 0x93 is a present, writable data
// segment.
constexpr x86::Descriptor FRESH_DESCRIPTOR{0, 0, 0x93, 1, 0, 1};
constexpr uint32_t PAGE = 4096;
constexpr uint32_t BIG_LIMIT = 0x100000; // limits from here up are stored page-granular

uint16_t ax(const Cpu& c) { return x86::get_reg16(c, x86::EAX); }
uint16_t bx(const Cpu& c) { return x86::get_reg16(c, x86::EBX); }
uint16_t cx(const Cpu& c) { return x86::get_reg16(c, x86::ECX); }
uint8_t bl(const Cpu& c) { return x86::get_reg8(c, 3); }
uint8_t cl(const Cpu& c) { return x86::get_reg8(c, 1); }
void set16(Cpu& c, unsigned r, uint32_t v) { x86::set_reg16(c, r, static_cast<uint16_t>(v)); }
// A 32-bit value in a pair of 16-bit registers, high half first (CX:DX, BX:CX, SI:DI).
void set_pair(Cpu& c, unsigned high, unsigned low, uint32_t v)
{
    set16(c, high, v >> 16);
    set16(c, low, v);
}
uint32_t pair(const Cpu& c, unsigned high, unsigned low)
{
    return (uint32_t(x86::get_reg16(c, high)) << 16) | x86::get_reg16(c, low);
}

// The entry a selector names (its low three bits ignored), or null beyond the table.
Descriptor* entry_of(Cpu& c, uint16_t selector)
{
    const size_t i = selector >> 3;
    return i < c.descriptors.size() ? &c.descriptors[i] : nullptr;
}

// The first entry from 8 upward that is not in use, made into `d`; its selector or none.
std::optional<uint16_t> take_free_entry(Cpu& c, const Descriptor& d)
{
    const size_t end = std::min<size_t>(c.descriptors.size(), x86::DESCRIPTOR_COUNT);
    for (size_t i = FIRST_FREE_DESCRIPTOR; i < end; ++i) {
        if (c.descriptors[i].used != 1) {
            c.descriptors[i] = d;
            return static_cast<uint16_t>(i * 8);
        }
    }
    return std::nullopt;
}

void print(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

// --- descriptors ---

bool allocate_descriptors(Cpu& c)
{
    const uint64_t n = cx(c) == 0 ? 1 : cx(c);
    const uint64_t table = std::min<size_t>(c.descriptors.size(), x86::DESCRIPTOR_COUNT);
    uint64_t k = FIRST_FREE_DESCRIPTOR;
    for (;;) {
        if (k + n > table)
            return false;
        uint64_t i = 0;
        while (i < n && c.descriptors[k + i].used == 0)
            ++i;
        if (i == n)
            break;
        // A run containing the used entry cannot fit, so the search resumes just past it: with
        // three wanted, k = 8 and entry 9 in use, i stops at 1 and k becomes 10.
        k += i + 1;
    }
    // Nothing is written until the whole run is found, so a failed call leaves the table alone.
    // The run is contiguous: the guest gets the first selector and adds 8 for each next one, as
    // function 0003 tells it.
    for (uint64_t i = 0; i < n; ++i)
        c.descriptors[k + i] = FRESH_DESCRIPTOR;
    set16(c, x86::EAX, static_cast<uint32_t>(k * 8));
    return true;
}

void set_segment_base(Cpu& c)
{
    const uint16_t sel = bx(c);
    const uint32_t base = pair(c, x86::ECX, x86::EDX);
    if (Descriptor* d = entry_of(c, sel)) {
        d->base = base;
        d->used = 1;
    }
    // Loaded segments see the new base at once, as a reload would give it.
    for (x86::Segment& s : c.segs) {
        // Selectors 0 to 3 are null selectors, whose base stays 0.
        if (s.selector == sel)
            s.base = sel < 4 ? 0 : base;
    }
}

// The alias is a writable data view of the same bytes, even for a code source: base, limit and
// size bit are copied, the access byte and code mark are not. It is a snapshot, so later changes
// to the source do not reach it.
bool create_alias(Cpu& c)
{
    Descriptor copy{};
    if (const Descriptor* src = entry_of(c, bx(c)))
        copy = Descriptor{src->base, src->limit, 0x93, src->used, 0, src->big};
    else
        copy = Descriptor{0, 0, 0x93, 0, 0, 0};
    const std::optional<uint16_t> sel = take_free_entry(c, copy);
    if (!sel)
        return false;
    set16(c, x86::EAX, *sel);
    return true;
}

// The i386 8-byte form of an entry at ES:EDI, byte by byte through the barrier.
void get_descriptor(Cpu& c)
{
    Descriptor d{};
    if (const Descriptor* src = entry_of(c, bx(c)))
        d = *src;
    // A limit of 0x1FFFFF is stored as 0x1FF with the granularity bit; set_descriptor turns that
    // back into 0x1FFFFF. Smaller limits fit the 20-bit field unchanged.
    const bool pages = d.limit >= BIG_LIMIT;
    const uint32_t field = pages ? d.limit >> 12 : d.limit;
    // The base is split over bytes 2 to 4 and 7, and the top four limit bits share byte 6 with the
    // flags. The present bit and the 32-bit size bit are set whatever the entry holds.
    const uint8_t bytes[8] = {
        static_cast<uint8_t>(field),
        static_cast<uint8_t>(field >> 8),
        static_cast<uint8_t>(d.base),
        static_cast<uint8_t>(d.base >> 8),
        static_cast<uint8_t>(d.base >> 16),
        static_cast<uint8_t>(d.access | 0x80),
        static_cast<uint8_t>((pages ? 0xC0 : 0x40) | ((field >> 16) & 0x0F)),
        static_cast<uint8_t>(d.base >> 24),
    };
    const uint32_t at = c.segs[x86::ES].base + c.regs[x86::EDI];
    for (uint32_t i = 0; i < 8; ++i)
        x86::write_u8(c, at + i, bytes[i]);
}

void set_descriptor(Cpu& c)
{
    const uint32_t at = c.segs[x86::ES].base + c.regs[x86::EDI];
    uint8_t b[8];
    for (uint32_t i = 0; i < 8; ++i)
        b[i] = x86::read_u8(c, at + i);
    Descriptor d{};
    d.base = uint32_t(b[2]) | uint32_t(b[3]) << 8 | uint32_t(b[4]) << 16 | uint32_t(b[7]) << 24;
    d.limit = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[6] & 0x0F) << 16;
    // With page granularity the low 12 bits count as ones, so field 0 still covers a whole page,
    // limit 0xFFF.
    if (b[6] & 0x80)
        d.limit = (d.limit << 12) | 0xFFF;
    d.access = b[5];
    d.used = 1;
    d.code = (b[5] >> 3) & 1;
    d.big = (b[6] >> 6) & 1;
    if (Descriptor* dst = entry_of(c, bx(c)))
        *dst = d;
}

// --- memory ---

bool allocate_dos_memory(Machine& m, Cpu& c)
{
    const uint32_t size = uint32_t(bx(c)) * 16;
    const uint32_t available =
        m.dos_alloc_top < DOS_MEMORY_END ? DOS_MEMORY_END - m.dos_alloc_top : 0;
    if (size > available) {
        // BX returns the largest block still possible, in paragraphs, so the guest can ask again
        // with less.
        set16(c, x86::EAX, DPMI_ERR_DOS_MEMORY);
        set16(c, x86::EBX, available >> 4);
        return false;
    }
    // Taken before the memory is committed, so a full table leaves the block list and
    // dos_alloc_top unchanged.
    const std::optional<uint16_t> sel = alloc_descriptor(c.descriptors);
    if (!sel) {
        set16(c, x86::EAX, DPMI_ERR_DOS_MEMORY);
        return false;
    }
    const uint32_t start = m.dos_alloc_top;
    m.dos_blocks.push_back(MemoryBlock{start, size});
    Descriptor& d = c.descriptors[*sel >> 3];
    d.base = start;
    d.limit = size - 1;
    m.dos_alloc_top = start + size;
    // The guest gets two names for the block: AX, a real-mode segment, and DX, a selector. For
    // start 0x20000 AX is 0x2000.
    set16(c, x86::EAX, start >> 4);
    set16(c, x86::EDX, *sel);
    return true;
}

// Clears only the selector's entry. dos_alloc_top does not move back, so this call does not make
// the memory available again; entries below FIRST_FREE_DESCRIPTOR are left alone.
void free_dos_memory(Cpu& c)
{
    const size_t i = (c.regs[x86::EDX] >> 3) & 0x1FFF;
    if (i >= FIRST_FREE_DESCRIPTOR && i < c.descriptors.size())
        c.descriptors[i] = Descriptor{0, 0, 0, 0, 0, 0};
}

void free_memory_info(const Machine& m, Cpu& c)
{
    const uint32_t free_bytes =
        m.guest_alloc_top < HOST_AREA_END ? HOST_AREA_END - m.guest_alloc_top : 0;
    const uint32_t free_pages = free_bytes >> 12;
    uint32_t info[12];
    std::fill(std::begin(info), std::end(info), 0xFFFFFFFFu);
    info[0] = free_bytes;
    info[1] = info[2] = info[3] = info[5] = free_pages;
    info[6] = (HOST_AREA_END - HOST_AREA_START) / PAGE;
    const uint32_t at = c.segs[x86::ES].base + c.regs[x86::EDI];
    for (uint32_t i = 0; i < 12; ++i)
        x86::write_u32(c, at + 4 * i, info[i]);
}

bool allocate_memory_block(Machine& m, Cpu& c)
{
    const uint32_t size = pair(c, x86::EBX, x86::ECX);
    const std::optional<uint32_t> start = reserve_guest_area(m, size);
    if (!start) {
        set16(c, x86::EAX, DPMI_ERR_EXT_MEMORY);
        return false;
    }
    m.ext_blocks.push_back(MemoryBlock{*start, size});
    set_pair(c, x86::EBX, x86::ECX, *start);
    // A handle is the block's 1-based place in ext_blocks, so 0 is never valid and entries must
    // not be removed or reordered.
    set_pair(c, x86::ESI, x86::EDI, static_cast<uint32_t>(m.ext_blocks.size()));
    return true;
}

// A resize always moves the block to fresh memory; the old block keeps its handle and bytes.
bool resize_memory_block(Machine& m, Cpu& c)
{
    const uint32_t handle = pair(c, x86::ESI, x86::EDI);
    const uint32_t new_size = pair(c, x86::EBX, x86::ECX);
    const bool known = handle != 0 && handle <= m.ext_blocks.size();
    // An unknown handle still takes the memory when it fits, and then fails.
    const std::optional<uint32_t> start = reserve_guest_area(m, new_size);
    if (!known || !start) {
        set16(c, x86::EAX, DPMI_ERR_EXT_MEMORY);
        return false;
    }
    const MemoryBlock old = m.ext_blocks[handle - 1];
    // Both ranges lie inside the host-owned area and the old one ends at or below the new start.
    const uint32_t keep = std::min(new_size, old.size);
    x86::write_bytes(c, *start, c.mem.data() + (old.start & x86::GUEST_ADDR_MASK), keep);
    m.ext_blocks.push_back(MemoryBlock{*start, new_size});
    set_pair(c, x86::EBX, x86::ECX, *start);
    // The guest must switch to the new handle: with two blocks on record, resizing handle 1
    // returns handle 3.
    set_pair(c, x86::ESI, x86::EDI, static_cast<uint32_t>(m.ext_blocks.size()));
    return true;
}

// --- simulated real-mode interrupt ---

void simulate_real_mode_interrupt(x86::StepResult& out, Machine& m, Cpu& c)
{
    // ES:EDI points to the DPMI real-mode call structure, which holds the register values for the
    // interrupt; the guest's own registers are read here only to find it and to give the vector in
    // BL.
    const uint32_t at = c.segs[x86::ES].base + c.regs[x86::EDI];
    DosRegs r;
    r.edi = x86::read_u32(c, at + 0x00);
    r.esi = x86::read_u32(c, at + 0x04);
    r.ebp = x86::read_u32(c, at + 0x08);
    r.ebx = x86::read_u32(c, at + 0x10);
    r.edx = x86::read_u32(c, at + 0x14);
    r.ecx = x86::read_u32(c, at + 0x18);
    r.eax = x86::read_u32(c, at + 0x1C);
    r.flags = x86::read_u16(c, at + 0x20);
    r.es = x86::read_u16(c, at + 0x22);
    r.ds = x86::read_u16(c, at + 0x24);
    r.real_mode = true;
    const uint8_t vector = bl(c);
    if (vector == 0x21) {
        dos_int21(out, m, c, r);
        // If the DOS service ends with anything but continue, the packet is not copied back to the
        // structure.
        if (!out.is_continue())
            return;
    } else {
        bios_interrupt(m, c, vector, r);
    }
    // Results go to the structure at the address taken on entry. The dword at 0x0C is reserved and
    // neither read nor written.
    x86::write_u32(c, at + 0x00, r.edi);
    x86::write_u32(c, at + 0x04, r.esi);
    x86::write_u32(c, at + 0x08, r.ebp);
    x86::write_u32(c, at + 0x10, r.ebx);
    x86::write_u32(c, at + 0x14, r.edx);
    x86::write_u32(c, at + 0x18, r.ecx);
    x86::write_u32(c, at + 0x1C, r.eax);
    x86::write_u16(c, at + 0x20, static_cast<uint16_t>(r.flags));
    x86::write_u16(c, at + 0x22, r.es);
    x86::write_u16(c, at + 0x24, r.ds);
}

void report_real_mode_call(const Machine& m, Cpu& c)
{
    const uint32_t at = c.segs[x86::ES].base + c.regs[x86::EDI];
    report_unhandled(m, c,
                     fmt::format("DPMI 0301 call RM {:04X}:{:04X}", x86::read_u16(c, at + 0x2C),
                                 x86::read_u16(c, at + 0x2A)));
}

// Virtual interrupt state: the functions that change IF also normalise the reserved bits.
void set_interrupt_flag(Cpu& c, bool on)
{
    c.eflags =
        (c.eflags & ~(x86::FLAG_IF | 0x8u | 0x20u | 0x8000u)) | 0x2u | (on ? x86::FLAG_IF : 0u);
}

} // namespace

// Runs one DPMI function for the guest. Flags are captured, CF is cleared, and the case for AX
// works on registers and memory directly. A case that fails sets ok to false, and only the end of
// the function turns that into CF, so helpers leave CF alone. AX carries an error code only where
// a helper stored one.
void dpmi_int31(x86::StepResult& out, Machine& m, Cpu& c)
{
    out.set_continue();
    // Must come before eflags is read, since the arithmetic flags may still be pending in lazy
    // form.
    x86::materialize_flags(c);
    const uint32_t f = c.eflags;
    c.eflags &= ~x86::FLAG_CF;
    const uint8_t if_before = (f & x86::FLAG_IF) ? 1 : 0;
    bool ok = true;
    switch (ax(c)) {
    case 0x0000: ok = allocate_descriptors(c); break;
    case 0x0001:
        // 0x40 is entry 8, where the allocators start; a lower selector is ignored and the call
        // succeeds.
        if (bx(c) >= 0x40) {
            if (Descriptor* d = entry_of(c, bx(c)))
                *d = Descriptor{0, 0, 0, 0, 0, 0};
        }
        break;
    // Maps a real-mode segment to a 64 KB data selector: BX = 0xB800 gives base 0xB8000.
    case 0x0002: {
        const std::optional<uint16_t> sel =
            take_free_entry(c, Descriptor{uint32_t(bx(c)) * 16, 0xFFFF, 0x93, 1, 0, 1});
        ok = sel.has_value();
        if (ok)
            set16(c, x86::EAX, *sel);
        break;
    }
    case 0x0003: set16(c, x86::EAX, 8); break;
    case 0x0006: {
        const Descriptor* d = entry_of(c, bx(c));
        set_pair(c, x86::ECX, x86::EDX, d ? d->base : 0);
        break;
    }
    case 0x0007: set_segment_base(c); break;
    case 0x0008:
        if (Descriptor* d = entry_of(c, bx(c)))
            d->limit = pair(c, x86::ECX, x86::EDX);
        break;
    case 0x0009:
        if (Descriptor* d = entry_of(c, bx(c))) {
            d->access = cl(c);
            d->code = (cl(c) >> 3) & 1;
        }
        break;
    case 0x000A: ok = create_alias(c); break;
    case 0x000B: get_descriptor(c); break;
    case 0x000C: set_descriptor(c); break;
    case 0x0100: ok = allocate_dos_memory(m, c); break;
    case 0x0101: free_dos_memory(c); break;
    case 0x0102: break;
    case 0x0200: set_pair(c, x86::ECX, x86::EDX, m.rm_vectors[bl(c)]); break;
    case 0x0201: m.rm_vectors[bl(c)] = pair(c, x86::ECX, x86::EDX); break;
    case 0x0202:
        set16(c, x86::ECX, FLAT_CODE_SELECTOR);
        c.regs[x86::EDX] = INT_STUB_BASE;
        break;
    case 0x0203: break;
    // Protected-mode offsets are 32 bits wide, so the whole of EDX is used here and in 0205.
    case 0x0204:
        set16(c, x86::ECX, m.pm_vectors[bl(c)].selector);
        c.regs[x86::EDX] = m.pm_vectors[bl(c)].offset;
        break;
    case 0x0205:
        m.pm_vectors[bl(c)] = x86::PmVector{cx(c), c.regs[x86::EDX]};
        if (m.trace_irq)
            print(fmt::format("[dpmi] set PM vector {:02X} -> {:04X}:{:06X}\n", bl(c), cx(c),
                              c.regs[x86::EDX] - x86::LINK_BASE));
        break;
    case 0x0300: simulate_real_mode_interrupt(out, m, c); break;
    case 0x0301:
    case 0x0302: report_real_mode_call(m, c); break;
    case 0x0303:
        set16(c, x86::ECX, 0xF000);
        set16(c, x86::EDX, 0x0900);
        break;
    case 0x0304: break;
    // DPMI 0.9 on a 486 (CL = 4); BX bits 0 and 2 stand for a 32-bit host and virtual memory; DX
    // holds the interrupt bases 0x08 and 0x70 of the two interrupt controllers.
    case 0x0400:
        set16(c, x86::EAX, 0x0009);
        set16(c, x86::EBX, 0x0005);
        x86::set_reg8(c, 1, 0x04);
        set16(c, x86::EDX, 0x0870);
        break;
    case 0x0500: free_memory_info(m, c); break;
    case 0x0501: ok = allocate_memory_block(m, c); break;
    case 0x0502: break;
    case 0x0503: ok = resize_memory_block(m, c); break;
    case 0x0600:
    case 0x0601:
    case 0x0602:
    case 0x0603: break;
    case 0x0604:
        set16(c, x86::EBX, 0);
        set16(c, x86::ECX, 0x1000);
        break;
    case 0x0702:
    case 0x0703:
    case 0x0800:
    case 0x0801: break;
    // AL takes the state from before the change while AH stays 09, so the AX returned is itself
    // 0900 or 0901: a guest can issue the interrupt again with it to restore the old state.
    case 0x0900:
        x86::set_reg8(c, 0, if_before);
        set_interrupt_flag(c, false);
        break;
    case 0x0901:
        x86::set_reg8(c, 0, if_before);
        set_interrupt_flag(c, true);
        break;
    case 0x0902: x86::set_reg8(c, 0, if_before); break;
    case 0x0A00: ok = false; break;
    case 0x0E00: set16(c, x86::EAX, 0x0200); break;
    default:
        report_unhandled(m, c, fmt::format("DPMI AX={:04X}", ax(c)));
        ok = false;
        break;
    }
    // Failure puts back the flags from entry with CF added, for example 0x202 becomes 0x203.
    if (!ok)
        c.eflags = f | x86::FLAG_CF;
}

} // namespace game
