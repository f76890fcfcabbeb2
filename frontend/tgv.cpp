// TGV chunk walk and frame decoding: LZ-compressed key frames with their palette, and delta frames
// of 4x4 cells (motion vectors, raw blocks, packed two-bit blocks) selected by a bit stream.
#include "frontend/tgv.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace game {

namespace {

uint32_t le16(std::span<const uint8_t> s, uint64_t at)
{
    if (at + 2 > s.size())
        return 0;
    return uint32_t(s[at]) | uint32_t(s[at + 1]) << 8;
}

// Both readers return 0 for a value that lies only partly inside the slice, so a cut-off field
// counts as missing and is never half read.
uint32_t le32(std::span<const uint8_t> s, uint64_t at)
{
    if (at + 4 > s.size())
        return 0;
    return uint32_t(s[at]) | uint32_t(s[at + 1]) << 8 | uint32_t(s[at + 2]) << 16 |
           uint32_t(s[at + 3]) << 24;
}

uint8_t byte_or_zero(std::span<const uint8_t> s, uint64_t at) { return at < s.size() ? s[at] : 0; }

// Eight bytes from `at`, little-endian, zero past the end of the slice.
uint64_t le64_or_zero(std::span<const uint8_t> s, uint64_t at)
{
    uint64_t v = 0;
    // Comparing the remaining length, after the check that `at` is inside, cannot wrap. Only
    // positions within the last seven bytes, or past the end, need the slower loop below.
    if (at < s.size() && s.size() - at >= 8) {
        uint8_t b[8];
        std::memcpy(b, s.data() + at, 8);
        for (int i = 7; i >= 0; --i)
            v = v << 8 | b[i];
        return v;
    }
    for (uint64_t i = 0; i < 8; ++i)
        v |= uint64_t(byte_or_zero(s, at + i)) << (8 * i);
    return v;
}

// `count` (1 to 25) bits from bit `pos`, least significant first.
uint32_t read_bits(std::span<const uint8_t> s, uint64_t pos, uint32_t count)
{
    // The shift discards up to 7 bits, so 25 wanted bits span at most 32 of the 64 loaded. For
    // example, pos 13 loads from byte 1 and drops 5 bits.
    const uint64_t word = le64_or_zero(s, pos >> 3) >> (pos & 7);
    return uint32_t(word & ((uint64_t(1) << count) - 1));
}

int32_t read_10_bits(std::span<const uint8_t> s, uint64_t& pos)
{
    const uint32_t v = read_bits(s, pos, 10);
    pos += 10;
    // Bit 9 is the sign in two's complement, giving -512 to 511: 0x1FF is 511, 0x200 is -512 and
    // 0x3FF is -1.
    return (v & 0x200) != 0 ? int32_t(v) - 0x400 : int32_t(v);
}

// Unpacks literals and back-references into `out`, whose size is fixed beforehand and never
// changes here. The slice must hold at least one byte, which decode_key ensures. An early return
// leaves the pixels written so far in place and the rest as they were.
void decode_lz(std::vector<uint8_t>& out, std::span<const uint8_t> s)
{
    const uint64_t m_len = s.size();
    const bool extra = (s[0] & 1) != 0;
    const uint64_t first = extra ? 8 : 5;
    if (m_len <= first)
        return;
    const uint64_t size_at = extra ? 5 : 2;
    // The unpacked size is a 24-bit big-endian number, unlike the little-endian fields elsewhere.
    // It is held signed because the last command may take it below zero, which ends the loop just
    // as zero does.
    int64_t remaining = int64_t(uint32_t(s[size_at]) << 16 | uint32_t(s[size_at + 1]) << 8 |
                                uint32_t(s[size_at + 2]));
    if (remaining == 0)
        return;
    const uint64_t f_len = out.size();
    uint64_t p = first;
    uint64_t o = 0;
    for (;;) {
        const uint32_t c = s[p];
        const uint32_t b1 = byte_or_zero(s, p + 1);
        const uint32_t b2 = byte_or_zero(s, p + 2);
        const uint32_t b3 = byte_or_zero(s, p + 3);
        // n is the count of literals that follow the command, m the length of the copy after them
        // and d its distance back from the write position. Commands without a copy leave m at 0.
        uint64_t n, m = 0, d = 0, bytes;
        if (c < 0x80) {
            // For example, c = 0x25 and b1 = 0x10 give n = 1, m = 1 + 3 = 4 and d = 256 + 16 + 1 =
            // 273.
            bytes = 2, n = c & 3, m = ((c >> 2) & 7) + 3, d = (((c >> 5) & 3) << 8) + b1 + 1;
        } else if (c < 0xC0) {
            bytes = 3, n = b1 >> 6, m = (c & 0x3F) + 4, d = ((b1 & 0x3F) << 8) + b2 + 1;
        } else if (c < 0xE0) {
            bytes = 4, n = c & 3, m = (((c >> 2) & 3) << 8) + b3 + 5;
            d = (((c >> 4) & 1) << 16) + (b1 << 8) + b2 + 1;
        } else if (c < 0xFC) {
            // Literals only, in multiples of four: 0xE0 gives 4 and 0xFB gives 112. The branch
            // below supplies the odd 0 to 3.
            bytes = 1, n = ((c & 0x1F) * 4) + 4;
        } else {
            bytes = 1, n = c & 3;
        }
        p += bytes;
        // Operand bytes past the end were read as zero, so p may already be beyond the slice; the
        // test keeps the subtraction from wrapping.
        const uint64_t left = p >= m_len ? 0 : m_len - p;
        if (left < n)
            return;
        // Output is clipped to the frame, but p and `remaining` advance by the full n so that the
        // next command is still found at the right place. As o never passes f_len, f_len - o
        // cannot wrap.
        const uint64_t literals = std::min(n, f_len - o);
        if (literals > 0)
            std::memcpy(out.data() + o, s.data() + p, literals);
        o += literals;
        p += n;
        remaining -= int64_t(n);
        if (m > 0) {
            // A distance greater than o would read from before the start of the frame. d is at
            // least 1, so the source always lies behind the destination.
            if (d > o)
                return;
            const uint64_t copied = std::min(m, f_len - o);
            uint8_t* dst = out.data() + o;
            const uint8_t* src = dst - d;
            for (uint64_t i = 0; i < copied; ++i) // overlapping copies repeat the pattern
                dst[i] = src[i];
            o += copied;
            remaining -= int64_t(m);
        }
        if (p >= m_len || remaining < 1)
            return;
    }
}

void decode_key(TgvDecoder& dec, std::span<const uint8_t> s)
{
    const uint64_t len = s.size();
    if (len < 12)
        return;
    const uint64_t w = le16(s, 0);
    const uint64_t h = le16(s, 2);
    if (w > TGV_MAX_SIDE || h > TGV_MAX_SIDE)
        return;
    // A new size reallocates and clears the frame. At an unchanged size the old pixels stay, and
    // show wherever the compressed data ends early.
    if (w != dec.width || h != dec.height) {
        dec.width = w;
        dec.height = h;
        dec.frame.assign(w * h, 0);
    }
    const uint64_t n = le16(s, 6);
    uint64_t image = 12;
    if (n > 0) {
        // The palette is limited by its 256 slots and by the whole entries present. With n = 256
        // and a payload of 1000 bytes, k is min(256, 256, 329) = 256 and the image starts at 780.
        // Slots from k upwards keep their earlier colours.
        const uint64_t k = std::min({n, uint64_t(256), (len - 12) / 3});
        for (uint64_t i = 0; i < k; ++i) {
            const uint8_t* e = s.data() + 12 + 3 * i;
            dec.palette[i] = uint32_t(e[0]) << 16 | uint32_t(e[1]) << 8 | e[2];
        }
        image = 12 + 3 * k;
    }
    if (image >= len)
        return;
    decode_lz(dec.frame, s.subspan(image));
}

void copy_cell(uint8_t* dst, const uint8_t* src, uint64_t src_stride, uint64_t dst_stride)
{
    for (int row = 0; row < 4; ++row)
        std::memcpy(dst + row * dst_stride, src + row * src_stride, 4);
}

// Updates the existing frame cell by cell, so a key frame must have set its size first. After the
// 12-byte header come the vectors, the raw blocks of 16 bytes, the packed blocks of 8 bytes and
// one code per cell.
void decode_delta(TgvDecoder& dec, std::span<const uint8_t> s)
{
    const uint64_t len = s.size();
    if (len < 12 || dec.frame.empty())
        return;
    const uint64_t n_vectors = le16(s, 0);
    const uint64_t n_raw = le16(s, 2);
    const uint64_t n_packed = le16(s, 4);
    const uint32_t bits = le16(s, 6);
    // Code widths outside what read_bits can deliver are refused before any state changes.
    if (bits < 1 || bits > 25)
        return;

    const std::span<const uint8_t> after_header = s.subspan(12);
    dec.vectors.resize(n_vectors);
    uint64_t pos = 0;
    for (auto& v : dec.vectors) {
        v.first = read_10_bits(after_header, pos);
        v.second = read_10_bits(after_header, pos);
    }
    // Each vector takes 20 bits and the table is padded to whole 32-bit words: 3 vectors make 60
    // bits, hence 8 bytes, and the raw blocks start at 20.
    const uint64_t vector_bytes = 4 * ((20 * n_vectors + 31) / 32);
    const uint64_t raw_at = 12 + vector_bytes;
    // Raw blocks are later copied straight from the payload, so all of them must be present.
    // Packed blocks and codes go through zero-filling reads and need no such check.
    if (raw_at + 16 * n_raw > len)
        return;

    const uint64_t packed_at = raw_at + 16 * n_raw;
    const std::span<const uint8_t> section = s.subspan(packed_at);
    dec.packed_blocks.resize(16 * n_packed);
    for (uint64_t i = 0; i < n_packed; ++i) {
        const uint64_t block = le64_or_zero(section, 8 * i);
        const uint8_t colours[4] = {uint8_t(block), uint8_t(block >> 8), uint8_t(block >> 16),
                                    uint8_t(block >> 24)};
        const uint32_t w = uint32_t(block >> 32);
        uint8_t* out = dec.packed_blocks.data() + 16 * i;
        // Pixel 0 uses bits 30 and 31 of w, pixel 15 bits 0 and 1. With w = 0xC0000000 the
        // top-left pixel gets colours[3] and the other fifteen colours[0].
        for (uint32_t p = 0; p < 16; ++p) // the top-left pixel has the highest selector
            out[p] = colours[(w >> (2 * (15 - p))) & 3];
    }

    // Motion cells read from this copy, since cells already rewritten in the loop below would
    // otherwise leak into later ones.
    dec.previous.assign(dec.frame.begin(), dec.frame.end());
    const uint64_t width = dec.width;
    const uint64_t height = dec.height;
    if (width < 4 || height < 4)
        return;
    const uint8_t* raw = s.data() + raw_at;
    const uint64_t n_codes_below_raw = n_vectors;
    const uint64_t n_codes_below_packed = n_vectors + n_raw;
    // One number range covers all three tables. With 10 vectors, 5 raw and 3 packed blocks, codes
    // 0-9 move, 10-14 are raw and 15-17 packed; from 18 up the cell keeps its pixels.
    const uint64_t n_codes = n_vectors + n_raw + n_packed;
    uint64_t code_pos = 64 * n_packed;
    for (uint64_t cy = 0; cy < height / 4; ++cy) {
        for (uint64_t cx = 0; cx < width / 4; ++cx) {
            const uint64_t c = read_bits(section, code_pos, bits);
            code_pos += bits;
            uint8_t* dst = dec.frame.data() + 4 * cy * width + 4 * cx;
            if (c < n_codes_below_raw) {
                const int32_t sx = int32_t(4 * cx) + dec.vectors[c].first;
                const int32_t sy = int32_t(4 * cy) + dec.vectors[c].second;
                // A source cell even partly outside the frame is skipped and the old pixels stay.
                // The code position has already advanced, so later cells are unaffected.
                if (sx < 0 || sy < 0 || int64_t(sx) + 4 > int64_t(width) ||
                    int64_t(sy) + 4 > int64_t(height))
                    continue;
                copy_cell(dst, dec.previous.data() + uint64_t(sy) * width + uint64_t(sx), width,
                          width);
            } else if (c < n_codes_below_packed) {
                copy_cell(dst, raw + 16 * (c - n_codes_below_raw), 4, width);
            } else if (c < n_codes) {
                copy_cell(dst, dec.packed_blocks.data() + 16 * (c - n_codes_below_packed), 4,
                          width);
            }
        }
    }
}

} // namespace

// Lists chunks until one is malformed or runs past the end, keeping those before it. Chunks store
// offsets instead of pointers, so they stay valid when the movie is moved.
TgvMovie parse_tgv(std::vector<uint8_t> bytes)
{
    TgvMovie movie;
    movie.bytes = std::move(bytes);
    const std::span<const uint8_t> file(movie.bytes);
    const uint64_t len = file.size();
    uint64_t offset = 0;
    while (len >= 8) {
        const uint32_t tag = le32(file, offset);
        const uint64_t size = le32(file, offset + 4);
        // The stored size includes the 8-byte chunk header. Refusing less than 8 keeps size - 8
        // from wrapping and guarantees that the walk advances.
        if (size < 8 || offset + size > len)
            break;
        if (tag == TGV_AUDIO_HEADER && offset + 18 <= len &&
            le32(file, offset + 8) == TGV_AUDIO_FORMAT) {
            movie.audio_rate = le32(file, offset + 12);
            movie.audio_channels = file[offset + 17];
        }
        movie.chunks.push_back({offset + 8, tag, size - 8});
        if (offset + size + 8 > len)
            break;
        offset += size;
    }
    if (movie.audio_channels == 0)
        movie.audio_channels = 1;
    return movie;
}

std::optional<TgvMovie> open_tgv(const std::filesystem::path& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    uint8_t buffer[1 << 16];
    bool failed = false;
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, f);
        bytes.insert(bytes.end(), buffer, buffer + got);
        if (got < sizeof buffer) {
            // A short read means either end of file or an error, and only ferror tells them apart.
            // It must be asked before the stream is closed.
            failed = std::ferror(f) != 0;
            break;
        }
    }
    std::fclose(f);
    if (failed)
        return std::nullopt;
    return parse_tgv(std::move(bytes));
}

// Feed the frames of a movie in order to the same decoder, because each delta builds on the frame
// and palette left by earlier calls.
void decode_tgv_frame(TgvDecoder& decoder, bool key_frame, std::span<const uint8_t> payload)
{
    if (key_frame)
        decode_key(decoder, payload);
    else
        decode_delta(decoder, payload);
}

void tgv_frame_pixels(const TgvDecoder& decoder, std::vector<uint32_t>& pixels)
{
    const uint64_t count = decoder.width * decoder.height;
    // The buffer never shrinks, so after a larger picture the entries past width x height are
    // stale.
    if (pixels.size() < count)
        pixels.resize(count);
    for (uint64_t i = 0; i < count && i < decoder.frame.size(); ++i)
        pixels[i] = decoder.palette[decoder.frame[i]];
}

} // namespace game
