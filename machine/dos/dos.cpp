/*
 * Answers INT 21h by dispatching on AH and putting results into the DosRegs packet; apart from the
 * GS load of function FFh, the Cpu's registers are left to the caller. Carry is cleared before the
 * dispatch, so a function succeeds unless it sets carry, mostly through fail. Open, create and
 * duplicate hand out handles into the Machine's file table, which read, write, seek and close then
 * look up. The find functions share one result list, one cursor and the transfer address in the
 * Machine, so 1Ah and 4Eh must come before 4Fh. Terminate and execute leave their request in the
 * Machine and stop the run.
 */
#include "machine/dos/dos.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "frontend/rebrand.h"
#include "machine/debug_switches.h"
#include "machine/dos/dos_files.h"
#include "machine/dos/dos_reg_parts.h"
#include "machine/memory_map.h"
#include "machine/report_unhandled.h"
#include "machine/utf8.h"

namespace game {

namespace {

using part::high8;
using part::low16;
using part::low8;
using part::set_low16;
using part::set_low8;

// The sum must fit in 32 bits: a mask covering the full range would make it 0 and break the
// subtraction in clip_to_guest.
constexpr uint32_t GUEST_SPAN = x86::GUEST_ADDR_MASK + 1;
constexpr size_t READ_CHUNK = 1u << 20;

// DOS error codes
constexpr uint16_t ERR_NOT_FOUND = 0x02;
constexpr uint16_t ERR_CANNOT_CREATE = 0x03;
constexpr uint16_t ERR_BAD_HANDLE = 0x06;
constexpr uint16_t ERR_NO_MEMORY = 0x08;
constexpr uint16_t ERR_NO_MORE_FILES = 0x12;
constexpr uint16_t ERR_SEEK = 0x19;

// Only AX receives the code; the upper half of EAX stays as the guest left it.
void fail(DosRegs& r, uint16_t code)
{
    set_low16(r.eax, code);
    r.flags |= part::CF;
}

// Real-mode callers pass the count in CX, so stray upper bits must be dropped: ECX 0x18000 means
// 0x8000 bytes there, but 0x18000 in protected mode.
uint32_t byte_count(const DosRegs& r) { return r.real_mode ? (r.ecx & 0xFFFFu) : r.ecx; }

// Bytes from addr up to the end of guest memory: transfers never wrap or leave it.
uint32_t clip_to_guest(uint32_t addr, uint32_t count)
{
    // An address 16 bytes below the end turns a count of 100 into 16. The masked address is always
    // below the span, so a count other than 0 never becomes 0.
    return std::min<uint32_t>(count, GUEST_SPAN - (addr & x86::GUEST_ADDR_MASK));
}

void print(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

// Seconds truncated toward zero and held in [0, 4294967295].
uint32_t clamp_u32(double x)
{
    // Written as a negation so that NaN also gives 0. Both range checks must precede the cast,
    // because converting an out-of-range double to an integer is undefined.
    if (!(x > 0.0))
        return 0;
    if (x >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(x);
}

// Words of a valid UTF-8 text split at runs of white space, the same Unicode white space the
// trimmed texts of the environment switches use.
std::vector<std::string> split_white_space(std::string_view text)
{
    std::vector<std::string> words;
    for (text = trim_white_space(text); !text.empty();) {
        size_t end = 1; // a white-space character never starts with a continuation byte
        // White space starts at end exactly when trimming from there moves the start of the view.
        // In "ab  c" the start stays put at 1 and moves at 2, so the word is "ab". This depends on
        // trim_white_space returning a view into the same buffer.
        while (end < text.size() && trim_white_space(text.substr(end)).data() == text.data() + end)
            ++end;
        words.emplace_back(text.substr(0, end));
        text = trim_white_space(text.substr(end));
    }
    return words;
}

void read_file(Machine& m, x86::Cpu& cpu, DosRegs& r)
{
    uint32_t handle = low16(r.ebx);
    OpenFile* f = open_file_at(m, handle);
    // Handle 0 has no record in the table, so reading it gives zero bytes and no error, which is
    // how DOS reports end of input. Other handles without a record fail.
    if (!f) {
        if (handle == 0)
            r.eax = 0;
        else
            fail(r, ERR_BAD_HANDLE);
        return;
    }
    uint32_t addr = r.linear_address(cpu.descriptors, r.ds, r.edx) & x86::GUEST_ADDR_MASK;
    uint32_t want = clip_to_guest(addr, byte_count(r));
    // The position has to be taken before the reads move it, since the filter needs the file
    // offset of the first byte in the buffer. Files without a filter skip the query.
    const std::optional<uint64_t> start = f->filter ? f->file.position() : std::nullopt;
    // Grow with what actually arrives, so a huge count on a small file allocates little.
    std::vector<uint8_t> buf;
    while (buf.size() < want) {
        size_t chunk = std::min<size_t>(want - buf.size(), READ_CHUNK);
        size_t old = buf.size();
        buf.resize(old + chunk);
        size_t got = f->file.read_full(buf.data() + old, chunk);
        // Cuts the buffer back to the bytes that arrived; otherwise the zeros added by resize
        // would be copied to the guest and counted in EAX. A short read ends the loop.
        buf.resize(old + got);
        if (got < chunk)
            break;
    }
    // Patching comes before the copy into guest memory, so the guest never sees the unpatched
    // bytes.
    if (start)
        rebrand_on_read(*f->filter, cpu.mem, *start, buf);
    x86::write_bytes(cpu, addr, buf.data(), buf.size());
    r.eax = static_cast<uint32_t>(buf.size());
}

void write_file(Machine& m, x86::Cpu& cpu, DosRegs& r)
{
    uint32_t handle = low16(r.ebx);
    uint32_t addr = r.linear_address(cpu.descriptors, r.ds, r.edx) & x86::GUEST_ADDR_MASK;
    uint32_t count = byte_count(r);
    uint32_t n = clip_to_guest(addr, count);
    // The standard output and error handles have no record in the file table, so they must be
    // handled before the lookup, which would reject them.
    if (handle == 1 || handle == 2) {
        std::string bytes(n, '\0');
        x86::read_bytes(cpu, addr, reinterpret_cast<uint8_t*>(bytes.data()), n);
        console_write(m, utf8_lossy(bytes));
        r.eax = n;
        return;
    }
    OpenFile* f = open_file_at(m, handle);
    if (!f) {
        fail(r, ERR_BAD_HANDLE);
        return;
    }
    // In DOS a write of zero bytes sets the file's length to the current position, cutting or
    // extending it. Nothing is read from guest memory for it.
    if (count == 0) {
        (void)f->file.set_length(f->file.position().value_or(0));
        r.eax = 0;
        return;
    }
    std::vector<uint8_t> bytes(n);
    x86::read_bytes(cpu, addr, bytes.data(), n);
    (void)f->file.write_all(bytes.data(), n); // the game is not told of host write errors
    // Reports the clipped count, which is lower than the request when the buffer would run past
    // the end of guest memory.
    r.eax = n;
}

void seek_file(Machine& m, DosRegs& r)
{
    OpenFile* f = open_file_at(m, low16(r.ebx));
    if (!f) {
        fail(r, ERR_BAD_HANDLE);
        return;
    }
    // CX holds the upper half and DX the lower: CX 1 with DX 0x0010 is 0x10010.
    uint32_t offset = (uint32_t(low16(r.ecx)) << 16) | low16(r.edx);
    std::optional<uint64_t> pos;
    // From the start of the file the offset is unsigned and reaches almost 4 GiB. From the current
    // position or the end it is signed, so CX:DX FFFF:FFF0 moves back 16 bytes. An AL other than 0
    // or 1 counts from the end.
    if (low8(r.eax) == 0)
        pos = f->file.seek(int64_t(offset), SEEK_SET);
    else
        pos = f->file.seek(int64_t(static_cast<int32_t>(offset)),
                           low8(r.eax) == 1 ? SEEK_CUR : SEEK_END);
    if (!pos) {
        fail(r, ERR_SEEK);
        return;
    }
    // The new position returns in DX:AX: 0x12345 gives DX 1 and AX 0x2345. EAX is replaced as a
    // whole, while EDX keeps its upper half.
    r.eax = static_cast<uint32_t>(*pos & 0xFFFFu);
    set_low16(r.edx, static_cast<uint32_t>(*pos >> 16));
}

void find_next(Machine& m, x86::Cpu& cpu, DosRegs& r)
{
    // This also covers a first search without matches, because find_first leaves an empty list and
    // then comes here.
    if (m.find_cursor >= m.find_results.size()) {
        fail(r, ERR_NO_MORE_FILES);
        return;
    }
    const FindEntry& e = m.find_results[m.find_cursor];
    uint32_t d = m.dta;
    // The offsets are those of the DOS find record in the transfer area: attribute at 15h (10h
    // directory, 20h archive), time, date, 32-bit size, then the name at 1Eh.
    x86::write_u8(cpu, d + 0x15, e.is_dir ? 0x10 : 0x20);
    x86::write_u16(cpu, d + 0x16, 0);
    x86::write_u16(cpu, d + 0x18, DOS_FILE_DATE);
    x86::write_u32(cpu, d + 0x1A, static_cast<uint32_t>(e.size));
    // The name field has 13 bytes, room for an 8.3 name of 12 characters and its terminating zero.
    // A longer name is cut so that nothing beyond the record is overwritten.
    size_t n = std::min<size_t>(e.name.size(), 12);
    x86::write_bytes(cpu, d + 0x1E, reinterpret_cast<const uint8_t*>(e.name.data()), n);
    x86::write_u8(cpu, d + 0x1E + static_cast<uint32_t>(n), 0);
    ++m.find_cursor;
}

void find_first(Machine& m, x86::Cpu& cpu, DosRegs& r)
{
    std::string pattern = x86::read_cstring(cpu, r.linear_address(cpu.descriptors, r.ds, r.edx));
    // A new search replaces the previous one, because the state lives in the Machine and not in
    // the guest's transfer area. Two searches cannot be interleaved.
    m.find_results = find_dos_files(m.vfs, pattern);
    m.find_cursor = 0;
    // Bit 10h of CX asks for directories too. They are removed before the first result is
    // delivered, so later find_next calls need no check of their own.
    if ((r.ecx & 0x10) == 0)
        std::erase_if(m.find_results, [](const FindEntry& e) { return e.is_dir; });
    find_next(m, cpu, r);
}

void allocate_memory(Machine& m, x86::Cpu& cpu, DosRegs& r)
{
    // BX counts paragraphs of 16 bytes, so 0x100 asks for 4096 bytes. The largest request, 0xFFFF,
    // still fits easily in 32 bits.
    uint32_t size = uint32_t(low16(r.ebx)) * 16;
    if (uint64_t(m.dos_alloc_top) + size > DOS_MEMORY_END) {
        fail(r, ERR_NO_MEMORY);
        set_low16(r.ebx, 0);
        return;
    }
    // The descriptor is obtained before anything is recorded, so a failure here leaves the block
    // list and the allocation top unchanged.
    std::optional<uint16_t> sel = alloc_descriptor(cpu.descriptors);
    if (!sel) {
        fail(r, ERR_NO_MEMORY);
        return;
    }
    m.dos_blocks.push_back(MemoryBlock{m.dos_alloc_top, size});
    // The low three bits of a selector are privilege and table bits; shifting them out gives the
    // descriptor index.
    x86::Descriptor& d = cpu.descriptors[*sel >> 3];
    d.base = m.dos_alloc_top;
    d.limit = size - 1;
    // Blocks are handed out one after another and the top only grows here: functions 49h and 4Ah
    // report success without giving memory back.
    m.dos_alloc_top += size;
    set_low16(r.eax, *sel);
}

void execute_program(x86::StepResult& out, Machine& m, x86::Cpu& cpu, const DosRegs& r)
{
    std::string program = x86::read_cstring(cpu, r.linear_address(cpu.descriptors, r.ds, r.edx));
    uint32_t block = r.linear_address(cpu.descriptors, r.es, r.ebx);
    // The parameter block holds a far pointer to the command tail, with a 32-bit offset at 6 and
    // its selector at 0Ah. The tail is a length byte followed by that many characters, so it is at
    // most 255 bytes long.
    uint32_t tail_off = x86::read_u32(cpu, block + 6);
    uint16_t tail_seg = x86::read_u16(cpu, block + 0x0A);
    uint32_t tail = r.linear_address(cpu.descriptors, tail_seg, tail_off);
    uint8_t len = x86::read_u8(cpu, tail);
    std::string bytes(len, '\0');
    x86::read_bytes(cpu, tail + 1, reinterpret_cast<uint8_t*>(bytes.data()), len);
    std::string decoded = utf8_lossy(bytes);
    std::string_view text = trim_white_space(decoded);
    print(fmt::format("[dos] exec {} {}\n", program, text));
    // The request is stored before the stop, so whoever handles the stop finds the program and its
    // arguments ready. A tail of " a  b" gives the words "a" and "b".
    m.exec_request = ExecRequest{program, split_white_space(text)};
    out.stop(x86::StopReason::Stop);
}

void display_string(Machine& m, const x86::Cpu& cpu, const DosRegs& r)
{
    uint32_t addr = r.linear_address(cpu.descriptors, r.ds, r.edx);
    std::string text;
    // Scanning ends with the text: a string without "$" must not run through all of memory.
    for (uint32_t i = 0; text.size() <= DOS_STRING_TEXT_CAP; ++i) {
        uint8_t b = x86::read_u8(cpu, addr + i);
        if (b == '$')
            break;
        append_latin1(text, b);
    }
    console_write(m, text);
}

void get_time(const Machine& m, DosRegs& r)
{
    // The clock counts seconds. 3725.5 gives hour 1, minute 2, second 5 and 50 hundredths, so CX
    // is 0x0102 and DX is 0x0532. Hours wrap at 24.
    double t = m.clock;
    uint32_t ch = clamp_u32(t / 3600.0) % 24;
    uint32_t cl = clamp_u32(t / 60.0) % 60;
    uint32_t dh = clamp_u32(t) % 60;
    uint32_t dl = clamp_u32((t - std::trunc(t)) * 100.0);
    set_low16(r.ecx, (ch << 8) | cl);
    set_low16(r.edx, (dh << 8) | dl);
}

} // namespace

void console_write(Machine& m, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::string& kept = m.console_text;
    // A text this large pushes out everything kept so far, so only its own tail is stored and the
    // old contents need no move.
    if (text.size() >= CONSOLE_TEXT_KEEP) {
        kept.assign(text.substr(text.size() - CONSOLE_TEXT_KEEP));
    } else {
        kept.append(text);
        if (kept.size() <= CONSOLE_TEXT_KEEP)
            return;
        // Cutting a quarter more than needed keeps the trimming rare: a flood of one-character
        // writes moves the kept text once per megabyte, not once per character.
        kept.erase(0, kept.size() - CONSOLE_TEXT_KEEP * 3 / 4);
    }
    // The cut may have split a character: drop its continuation bytes.
    size_t lead = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx. Skipping them makes the kept text start at
    // a lead byte; at most the one split character is lost.
    while (lead < kept.size() && (static_cast<uint8_t>(kept[lead]) & 0xC0) == 0x80)
        lead++;
    kept.erase(0, lead);
}

void queue_enter_release(Machine& m) { m.scancodes.push_back(0x9C); }

void dos_int21(x86::StepResult& out, Machine& m, x86::Cpu& cpu, DosRegs& r)
{
    out.set_continue();
    r.flags &= ~part::CF;
    uint32_t handle = low16(r.ebx);
    switch (high8(r.eax)) {
    case 0x02: {
        std::string s;
        append_latin1(s, static_cast<uint8_t>(r.edx));
        console_write(m, s);
        break;
    }
    case 0x06:
        // DL FFh turns this function from output into a key poll that never waits: ZF clear means
        // AL holds a key, ZF set means there was none.
        if (static_cast<uint8_t>(r.edx) == 0xFF) {
            if (!m.bios_keys.empty()) {
                set_low8(r.eax, m.bios_keys.front());
                m.bios_keys.pop_front();
                r.flags &= ~part::ZF;
            } else {
                set_low8(r.eax, 0);
                r.flags |= part::ZF;
            }
        } else {
            std::string s;
            append_latin1(s, static_cast<uint8_t>(r.edx));
            console_write(m, s);
        }
        break;
    case 0x07:
    case 0x08:
        if (!m.bios_keys.empty()) {
            set_low8(r.eax, m.bios_keys.front());
            m.bios_keys.pop_front();
        } else {
            // These functions would wait for a key under DOS. Here an empty queue is answered with
            // carriage return, so the guest goes on instead of blocking.
            set_low8(r.eax, 0x0D);
        }
        break;
    case 0x09: display_string(m, cpu, r); break;
    case 0x0B: set_low8(r.eax, m.bios_keys.empty() ? 0x00 : 0xFF); break;
    case 0x0E: set_low8(r.eax, 0x1A); break;
    case 0x19: set_low8(r.eax, 2); break;
    // The address is resolved to a linear one now, so find results still land there after the
    // guest changes DS.
    case 0x1A: m.dta = r.linear_address(cpu.descriptors, r.ds, r.edx); break;
    case 0x25:
        m.pm_vectors[low8(r.eax)] = x86::PmVector{r.ds, r.edx};
        if (low8(r.eax) == 0x09)
            queue_enter_release(m);
        break;
    case 0x2A:
        // CX is the year 1995, DH and DL are month 11 and day 29, and AL 3 is Wednesday. This must
        // stay in step with DOS_FILE_DATE, which packs the same date.
        set_low16(r.ecx, 0x07CB);
        set_low16(r.edx, 0x0B1D);
        set_low8(r.eax, 3);
        break;
    case 0x2C: get_time(m, r); break;
    case 0x2F:
        r.es = FLAT_DATA_SELECTOR;
        r.ebx = m.dta;
        break;
    case 0x30:
        set_low16(r.eax, 0x0006);
        set_low16(r.ebx, 0);
        break;
    case 0x33: set_low16(r.edx, 0); break;
    case 0x35:
        r.es = m.pm_vectors[low8(r.eax)].selector;
        r.ebx = m.pm_vectors[low8(r.eax)].offset;
        break;
    case 0x36:
        // 64 sectors per cluster, 32767 free clusters, 512 bytes per sector and 65535 clusters in
        // all: just under 1 GiB free.
        set_low16(r.eax, 0x40);
        set_low16(r.ebx, 0x7FFF);
        set_low16(r.ecx, 0x200);
        set_low16(r.edx, 0xFFFF);
        break;
    case 0x3B: break;
    case 0x3C:
    case 0x5B: {
        std::string path = x86::read_cstring(cpu, r.linear_address(cpu.descriptors, r.ds, r.edx));
        std::optional<uint16_t> h = create_dos_file(m, path);
        if (h)
            set_low16(r.eax, *h);
        else
            fail(r, ERR_CANNOT_CREATE);
        break;
    }
    case 0x3D: {
        std::string path = x86::read_cstring(cpu, r.linear_address(cpu.descriptors, r.ds, r.edx));
        // Only the low two bits select the access; the sharing bits above them are dropped, so AL
        // 42h opens as 2.
        std::optional<uint16_t> h = open_dos_file(m, path, low8(r.eax) & 3);
        if (h)
            set_low16(r.eax, *h);
        else
            fail(r, ERR_NOT_FOUND);
        break;
    }
    case 0x3E:
        // Closing a standard or unknown handle does nothing and reports success. Resetting the
        // slot keeps the table's length, so other handles keep their numbers and this one can be
        // reused.
        if (handle >= 5 && handle < m.files.size())
            m.files[handle].reset();
        break;
    case 0x3F: read_file(m, cpu, r); break;
    case 0x40: write_file(m, cpu, r); break;
    case 0x41: {
        std::string path = x86::read_cstring(cpu, r.linear_address(cpu.descriptors, r.ds, r.edx));
        std::optional<std::filesystem::path> host = m.vfs.resolve_for_create(path);
        // unlink only: a DOS delete never removes a directory.
        if (!host || ::unlink(host->c_str()) != 0)
            fail(r, ERR_NOT_FOUND);
        break;
    }
    case 0x42: seek_file(m, r); break;
    case 0x43: {
        std::string path = x86::read_cstring(cpu, r.linear_address(cpu.descriptors, r.ds, r.edx));
        if (m.vfs.resolve_existing(path))
            set_low16(r.ecx, 0x20);
        else
            fail(r, ERR_NOT_FOUND);
        break;
    }
    case 0x44:
        // Bit 7 of the device word marks a character device: it is set in 80D3h for the standard
        // handles and clear in 0002h for files. Subfunctions 08h and 09h answer as for a fixed,
        // local drive.
        if (low8(r.eax) == 0x00)
            set_low16(r.edx, handle < 5 ? 0x80D3 : 0x0002);
        else if (low8(r.eax) == 0x08)
            set_low16(r.eax, 1);
        else if (low8(r.eax) == 0x09)
            set_low16(r.edx, 0);
        break;
    case 0x45: {
        std::optional<uint16_t> dup;
        // The clone is finished before alloc_file_handle runs, because growing the table may
        // invalidate f.
        if (OpenFile* f = open_file_at(m, handle)) {
            if (std::optional<OpenFile> clone = f->try_clone())
                dup = alloc_file_handle(m, std::move(*clone));
        }
        set_low16(r.eax, dup ? *dup : (handle < 5 ? handle + 10 : 0));
        break;
    }
    case 0x47: {
        static const uint8_t dir[9] = {'Q', 'U', 'O', 'R', 'V', 'A', 'N', 'E', 0};
        x86::write_bytes(cpu, r.linear_address(cpu.descriptors, r.ds, r.esi), dir, sizeof dir);
        break;
    }
    case 0x48: allocate_memory(m, cpu, r); break;
    case 0x49:
    case 0x4A: break;
    case 0x4B: execute_program(out, m, cpu, r); break;
    case 0x4C:
        m.exit_requested = 1;
        m.exit_code = low8(r.eax);
        out.stop(x86::StopReason::Stop);
        break;
    case 0x4D:
    case 0x58:
    case 0x59: set_low16(r.eax, 0); break;
    case 0x4E: find_first(m, cpu, r); break;
    case 0x4F: find_next(m, cpu, r); break;
    case 0x56: {
        std::string from = x86::read_cstring(cpu, r.linear_address(cpu.descriptors, r.ds, r.edx));
        std::string to = x86::read_cstring(cpu, r.linear_address(cpu.descriptors, r.es, r.edi));
        std::optional<std::filesystem::path> a = m.vfs.resolve_for_create(from);
        std::optional<std::filesystem::path> b = m.vfs.resolve_for_create(to);
        if (!a || !b || std::rename(a->c_str(), b->c_str()) != 0)
            fail(r, ERR_NOT_FOUND);
        break;
    }
    case 0x57:
        // Reading the stamp gives the same time and date as find_next writes. Setting one is
        // accepted without effect.
        if (low8(r.eax) == 0) {
            set_low16(r.ecx, 0);
            set_low16(r.edx, DOS_FILE_DATE);
        }
        break;
    case 0x62: set_low16(r.ebx, PSP_SELECTOR); break;
    case 0xFF:
        if (low16(r.edx) == 0x0078) {
            r.eax = 0x4734FFFF;
            // The packet has no field for GS, so the segment is loaded into the Cpu directly.
            x86::load_segment(cpu, x86::GS, 0);
        }
        break;
    default:
        report_unhandled(m, cpu,
                         fmt::format("int21 AH={:02X} AX={:04X}", high8(r.eax), low16(r.eax)));
        // Only carry is set, so AX still holds the function number the guest passed.
        r.flags |= part::CF;
        break;
    }
}

} // namespace game
