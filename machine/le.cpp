// Reads the LE header, object table, page map and fixups of the game executable and lays the
// objects into guest memory. Offsets and sizes from the file are checked in 64-bit arithmetic
// before use, so a malformed file ends in an error text, never in a read outside the file.
#include "machine/le.h"

#include <algorithm>

#include <fmt/format.h>

namespace game {
namespace {

// Widened before the addition, so that a mask of all ones would not wrap to zero.
constexpr uint64_t GUEST_SPACE = uint64_t(x86::GUEST_ADDR_MASK) + 1;
constexpr uint64_t OBJECT_ENTRY_BYTES = 24;
// Reaches just past the last field read, the four bytes at 0x80.
constexpr uint64_t LE_HEADER_BYTES = 0x84;

// A bounds-checked view of the file; reads past its end report failure instead of reading.
class FileView {
  public:
    // Only borrows the bytes; the caller's buffer must outlive the view.
    explicit FileView(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t size() const { return bytes_.size(); }
    // Written as a subtraction so that a huge n cannot overflow a sum. With size 100, off 98 and n
    // 4, the first test passes and 4 <= 2 fails.
    bool has(uint64_t off, uint64_t n) const { return off <= size() && n <= size() - off; }
    // Callers check has() first.
    uint8_t u8(uint64_t off) const { return bytes_[off]; }
    uint16_t u16(uint64_t off) const { return uint16_t(bytes_[off] | (bytes_[off + 1] << 8)); }
    uint32_t u32(uint64_t off) const
    {
        return uint32_t(bytes_[off]) | (uint32_t(bytes_[off + 1]) << 8) |
               (uint32_t(bytes_[off + 2]) << 16) | (uint32_t(bytes_[off + 3]) << 24);
    }
    // The range to be read through this pointer must have passed has() for its full length.
    const uint8_t* at(uint64_t off) const { return bytes_.data() + off; }

  private:
    std::span<const uint8_t> bytes_;
};

// Table offsets are relative to le, except data_pages, which counts from the start of the file.
// They stay 32-bit as stored and are widened when added up.
struct Header {
    uint64_t le = 0; // offset of the LE header
    uint32_t module_pages = 0;
    uint32_t eip_object = 0;
    uint32_t eip_offset = 0;
    uint32_t esp_object = 0;
    uint32_t esp_offset = 0;
    uint32_t page_size = 0;
    uint32_t last_page_bytes = 0;
    uint32_t object_table = 0;
    uint32_t object_count = 0;
    uint32_t page_map = 0;
    uint32_t fixup_pages = 0;
    uint32_t fixup_records = 0;
    uint32_t data_pages = 0;
};

// Page numbers count from 1. The image holds page_count whole pages and may be shorter or longer
// than virtual_size.
struct Object {
    LoadedObject loaded;
    uint32_t first_page = 0;
    uint32_t page_count = 0;
    std::vector<uint8_t> image;
};

Result<Header> read_header(const FileView& f)
{
    if (!f.has(0x3C, 4))
        return Error{"not an LE executable"};
    Header h;
    h.le = f.u32(0x3C);
    if (!f.has(h.le, 2) || f.u8(h.le) != 'L' || f.u8(h.le + 1) != 'E')
        return Error{"not an LE executable"};
    // This one check covers all the field reads below, none of which tests its own range.
    if (!f.has(h.le, LE_HEADER_BYTES))
        return Error{"truncated LE header"};
    const uint64_t L = h.le;
    h.module_pages = f.u32(L + 0x14);
    h.eip_object = f.u32(L + 0x18);
    h.eip_offset = f.u32(L + 0x1C);
    h.esp_object = f.u32(L + 0x20);
    h.esp_offset = f.u32(L + 0x24);
    h.page_size = f.u32(L + 0x28);
    h.last_page_bytes = f.u32(L + 0x2C);
    h.object_table = f.u32(L + 0x40);
    h.object_count = f.u32(L + 0x44);
    h.page_map = f.u32(L + 0x48);
    h.fixup_pages = f.u32(L + 0x68);
    h.fixup_records = f.u32(L + 0x6C);
    h.data_pages = f.u32(L + 0x80);
    if (h.page_size == 0)
        return Error{"invalid page size 0"};
    // A longer last page would be copied past its own page slot, and possibly past the end of the
    // image.
    if (h.last_page_bytes > h.page_size)
        return Error{fmt::format("bytes on last page {} exceed the page size {}", h.last_page_bytes,
                                 h.page_size)};
    if (h.object_count == 0)
        return Error{"no objects"};
    // This also bounds object_count by the file size before read_objects allocates a vector of
    // that length.
    if (!f.has(L + h.object_table, uint64_t(h.object_count) * OBJECT_ENTRY_BYTES))
        return Error{"object table outside the file"};
    return h;
}

Result<std::vector<Object>> read_objects(const FileView& f, const Header& h)
{
    std::vector<Object> objects(h.object_count);
    uint64_t total_image = 0;
    for (uint32_t i = 0; i < h.object_count; ++i) {
        const uint64_t e = h.le + h.object_table + uint64_t(i) * OBJECT_ENTRY_BYTES;
        Object& o = objects[i];
        o.loaded.virtual_size = f.u32(e + 0x00);
        o.loaded.base = f.u32(e + 0x04) + x86::LINK_BASE;
        o.loaded.flags = f.u32(e + 0x08);
        o.first_page = f.u32(e + 0x0C);
        o.page_count = f.u32(e + 0x10);
        const uint32_t number = i + 1;
        // Later code computes first_page - 1, which would wrap for page 0. An object without pages
        // may leave the field at 0.
        if (o.page_count != 0 && o.first_page == 0)
            return Error{fmt::format("object {} starts at page 0", number)};
        // Every page needs its page map entry, which bounds the count by the file size before
        // anything is allocated.
        if (o.page_count != 0 && !f.has(h.le + h.page_map + (uint64_t(o.first_page) - 1) * 4,
                                        uint64_t(o.page_count) * 4))
            return Error{fmt::format("object {} pages outside the page map", number)};
        const uint64_t image_size = uint64_t(o.page_count) * h.page_size;
        // Whichever is larger must fit: three pages of 4096 bytes with a virtual size of 10240
        // give a span of 12288.
        const uint64_t span = std::max<uint64_t>(image_size, o.loaded.virtual_size);
        if (uint64_t(o.loaded.base) + span > GUEST_SPACE)
            return Error{fmt::format("object {} outside guest memory", number)};
        // Objects may share page map entries, so each can pass its own checks while together they
        // demand far more memory than the file holds. The running total limits that.
        total_image += image_size;
        if (total_image > GUEST_SPACE)
            return Error{"objects larger than guest memory"};
    }
    return objects;
}

// Assembles one object's image from its physical pages. The number is the object's position
// counted from 1 and serves only the error texts.
Result<void> build_pages(const FileView& f, const Header& h, Object& o, uint32_t number)
{
    // Zero filling matters for the module's short last page, whose remaining bytes are not copied
    // from the file.
    o.image.assign(uint64_t(o.page_count) * h.page_size, 0);
    for (uint32_t k = 0; k < o.page_count; ++k) {
        // An entry takes four bytes. The first three are the physical page number, high byte
        // first, unlike the other fields: 00 01 02 means page 0x102. The fourth is ignored.
        const uint64_t entry = h.le + h.page_map + (uint64_t(o.first_page) - 1 + k) * 4;
        const uint32_t p =
            (uint32_t(f.u8(entry)) << 16) | (uint32_t(f.u8(entry + 1)) << 8) | f.u8(entry + 2);
        const uint64_t logical = uint64_t(o.first_page) + k;
        if (p == 0)
            return Error{fmt::format("object {} page {} has physical page 0", number, logical)};
        // The module's last logical page is short; which physical page holds it does not matter.
        const uint64_t count = logical == h.module_pages ? h.last_page_bytes : h.page_size;
        // Physical pages also count from 1. With data_pages 0x10000 and pages of 4096 bytes, page
        // 3 starts at file offset 0x12000.
        const uint64_t src = uint64_t(h.data_pages) + uint64_t(p - 1) * h.page_size;
        if (!f.has(src, count))
            return Error{fmt::format("object {} page {} outside the file", number, logical)};
        std::copy_n(f.at(src), count, o.image.begin() + uint64_t(k) * h.page_size);
    }
    return {};
}

// Applies the records of one logical page to its object's image, in file order.
Result<void> apply_fixups(const FileView& f, const Header& h, const std::vector<Object>& objects,
                          Object& o, uint32_t k)
{
    const uint64_t page = uint64_t(o.first_page) + k;
    const uint64_t entry = h.le + h.fixup_pages + (page - 1) * 4;
    // Eight bytes, because a page's records end where the next entry says the following page's
    // begin; the table therefore needs one entry more than there are pages.
    if (!f.has(entry, 8))
        return Error{fmt::format("fixup page table entry of page {} outside the file", page)};
    const uint64_t table = h.le + h.fixup_records;
    const uint64_t begin = table + f.u32(entry);
    const uint64_t end = table + f.u32(entry + 4);
    // With end inside the file and pos never passing end, the reads in the loop need no further
    // check against the file size.
    if (begin > end || end > f.size())
        return Error{fmt::format("fixup records of page {} outside the file", page)};

    const int64_t image_size = int64_t(o.image.size());
    const int64_t page_start = int64_t(k) * h.page_size;
    uint64_t pos = begin;
    // Steps over n bytes if the page's records still hold them. Fields are read after the step,
    // hence the pos - n offsets below.
    auto take = [&](uint64_t n) -> bool {
        if (n > end - pos)
            return false;
        pos += n;
        return true;
    };
    const auto truncated = [&] {
        return Error{fmt::format("truncated fixup record on page {}", page)};
    };
    while (pos < end) {
        const uint64_t rec = pos;
        if (!take(2))
            return truncated();
        const uint8_t source_type = f.u8(rec);
        const uint8_t target_flags = f.u8(rec + 1);
        // Either of the low two bits marks a target other than a plain internal one, which this
        // loader rejects.
        if ((target_flags & 3) != 0)
            return Error{fmt::format("unsupported fixup flags {:#x}", target_flags)};
        const bool list = (source_type & 0x20) != 0;
        const uint8_t type = source_type & 0x0F;
        uint16_t single = 0;
        uint32_t source_count = 1;
        // In list form a count byte stands where the single source offset would be, and the
        // offsets themselves follow the target fields. A count of 0 patches nothing.
        if (list) {
            if (!take(1))
                return truncated();
            source_count = f.u8(pos - 1);
        } else {
            if (!take(2))
                return truncated();
            single = f.u16(pos - 2);
        }
        uint32_t target_object = 0;
        // This flag widens the object number from one byte to two.
        if (target_flags & 0x40) {
            if (!take(2))
                return truncated();
            target_object = f.u16(pos - 2);
        } else {
            if (!take(1))
                return truncated();
            target_object = f.u8(pos - 1);
        }
        uint32_t target_offset = 0;
        // A type 2 record carries no target offset. It is still parsed to its end, so a truncated
        // one is reported as truncated before its type is rejected.
        if (type != 2) {
            if (target_flags & 0x10) {
                if (!take(4))
                    return truncated();
                target_offset = f.u32(pos - 4);
            } else {
                if (!take(2))
                    return truncated();
                target_offset = f.u16(pos - 2);
            }
        }
        // Keeps the start of the offset list, since take moves pos past it to the next record.
        const uint64_t sources = pos;
        if (list && !take(uint64_t(source_count) * 2))
            return truncated();
        // Only type 7, a 32-bit offset, is applied; any other type fails the whole load.
        if (type != 7)
            return Error{fmt::format("unsupported fixup type {}", type)};
        if (target_object == 0 || target_object > objects.size())
            return Error{
                fmt::format("fixup target object {} out of range on page {}", target_object, page)};

        // Target offset 0x1234 in an object based at 0x410000 gives 0x411234. The sum wraps at 32
        // bits.
        const uint32_t value = target_offset + objects[target_object - 1].loaded.base;
        for (uint32_t n = 0; n < source_count; ++n) {
            const uint16_t raw = list ? f.u16(sources + uint64_t(n) * 2) : single;
            // The source offset is signed because a fixup can begin on the previous page. On page
            // index 1 with 4096-byte pages, 0xFFFE is -2 and patches bytes 4094 to 4097; on index
            // 0 only the last two of its four bytes land in the image.
            const int64_t at = page_start + int16_t(raw);
            // Bytes outside the image belong to the neighbouring page's record or to nothing.
            for (int64_t b = 0; b < 4; ++b) {
                const int64_t i = at + b;
                if (i >= 0 && i < image_size)
                    o.image[size_t(i)] = uint8_t(value >> (8 * b));
            }
        }
    }
    return {};
}

// Turns an object number, counted from 1, and an offset into a guest address. The offset is not
// compared with the object's size.
Result<uint32_t> object_address(const std::vector<Object>& objects, uint32_t number,
                                uint32_t offset, const char* what)
{
    if (number == 0 || number > objects.size())
        return Error{fmt::format("{} object {} out of range", what, number)};
    return offset + objects[number - 1].loaded.base;
}

} // namespace

Result<LoadedLe> load_le(std::span<const uint8_t> bytes, x86::Cpu& cpu)
{
    const FileView f(bytes);
    auto header = read_header(f);
    if (!header)
        return header.take_error();
    // The header and the object list are references into their Result values, which must stay
    // alive until the end of the function.
    const Header& h = header.value();
    // Every object's base must be known before the first fixup, since a record may target an
    // object later in the table.
    auto read = read_objects(f, h);
    if (!read)
        return read.take_error();
    std::vector<Object>& objects = read.value();

    for (uint32_t i = 0; i < objects.size(); ++i) {
        // All pages of an object are built before any of its fixups run. A fixup can spill into a
        // neighbouring page, and copying that page afterwards would erase the patched bytes.
        if (auto r = build_pages(f, h, objects[i], i + 1); !r)
            return r.take_error();
        for (uint32_t k = 0; k < objects[i].page_count; ++k) {
            if (auto r = apply_fixups(f, h, objects, objects[i], k); !r)
                return r.take_error();
        }
    }

    LoadedLe out;
    // Entry point and stack are resolved before the first guest write, so a bad object number
    // still leaves guest memory as it was.
    auto eip = object_address(objects, h.eip_object, h.eip_offset, "EIP");
    if (!eip)
        return eip.take_error();
    auto esp = object_address(objects, h.esp_object, h.esp_offset, "ESP");
    if (!esp)
        return esp.take_error();
    out.entry_eip = eip.value();
    out.initial_esp = esp.value();

    out.objects.reserve(objects.size());
    for (const Object& o : objects) {
        // Only the image is written. An object without pages writes nothing, and any virtual size
        // beyond the image is left as guest memory already holds it.
        if (!o.image.empty())
            x86::write_bytes(cpu, o.loaded.base, o.image);
        out.objects.push_back(o.loaded);
    }
    return out;
}

} // namespace game
