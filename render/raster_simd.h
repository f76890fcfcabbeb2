// Sixteen-pixel steps for the row rasterisers on processors with AVX2: the texel positions are
// stepped and turned into table indices in eight-lane vectors, the indices moved out four to a
// general register, and the table reads and pixel stores done one by one in pixel order, as the
// plain loops do them (so a row laid over its own texture reads what it has just stored). The
// callers draw whatever is left of a span, and every span on processors without AVX2, with their
// plain loops; the bytes come out the same.
#pragma once

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#define QV_RASTER_AVX2 1
#endif

namespace game::raster {

#if QV_RASTER_AVX2

inline bool have_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

namespace simd {

// Lanes 0 .. 7 of base + lane x step.
__attribute__((target("avx2"))) inline __m256i lanes(uint32_t base, uint32_t step)
{
    const __m256i k = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_add_epi32(_mm256_set1_epi32(int32_t(base)),
                            _mm256_mullo_epi32(k, _mm256_set1_epi32(int32_t(step))));
}

// The 32-bit indices of a (pixels 0-7) and b (pixels 8-15), each below 0x10000, as sixteen 16-bit
// ones four to a word, pixel 4w + j in bits 16j of word w.
__attribute__((target("avx2"))) inline void index_words(__m256i a, __m256i b, uint64_t (&words)[4])
{
    // packus works per 128-bit half: put the halves back in pixel order.
    const __m256i i16 = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
    const __m128i lo = _mm256_castsi256_si128(i16), hi = _mm256_extracti128_si256(i16, 1);
    words[0] = uint64_t(_mm_cvtsi128_si64(lo));
    words[1] = uint64_t(_mm_extract_epi64(lo, 1));
    words[2] = uint64_t(_mm_cvtsi128_si64(hi));
    words[3] = uint64_t(_mm_extract_epi64(hi, 1));
}

} // namespace simd

// Flat pixels k = 0 .. (n rounded down to sixteen) - 1: map[tex[(v >> 25) x 128 + (u >> 25)]],
// u and v stepped by du and dv a pixel. The texel indices are worked out sixteen at a time in the
// vector unit. Returns the pixels drawn; u and v moved past them.
__attribute__((target("avx2"))) inline int32_t flat_row_avx2(uint8_t* dst, const uint8_t* tex,
                                                             const uint8_t* map, uint32_t& u,
                                                             uint32_t& v, uint32_t du, uint32_t dv,
                                                             int32_t n)
{
    __m256i ua = simd::lanes(u, du), va = simd::lanes(v, dv);
    __m256i ub = simd::lanes(u + 8 * du, du), vb = simd::lanes(v + 8 * dv, dv);
    const __m256i du16 = _mm256_set1_epi32(int32_t(du * 16));
    const __m256i dv16 = _mm256_set1_epi32(int32_t(dv * 16));
    int32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m256i ia = _mm256_or_si256(_mm256_slli_epi32(_mm256_srli_epi32(va, 25), 7),
                                           _mm256_srli_epi32(ua, 25));
        const __m256i ib = _mm256_or_si256(_mm256_slli_epi32(_mm256_srli_epi32(vb, 25), 7),
                                           _mm256_srli_epi32(ub, 25));
        uint64_t words[4];
        simd::index_words(ia, ib, words);
        for (int w = 0; w < 4; ++w)
            for (int j = 0; j < 4; ++j)
                dst[k + 4 * w + j] = map[tex[(words[w] >> (16 * j)) & 0xFFFF]];
        ua = _mm256_add_epi32(ua, du16);
        va = _mm256_add_epi32(va, dv16);
        ub = _mm256_add_epi32(ub, du16);
        vb = _mm256_add_epi32(vb, dv16);
    }
    u += uint32_t(k) * du;
    v += uint32_t(k) * dv;
    return k;
}

// Sky pixels k = 0 .. (n rounded down to sixteen) - 1: row[u >> 22], u stepped by s a pixel.
// Returns the pixels drawn; u moved past them.
__attribute__((target("avx2"))) inline int32_t sky_row_avx2(uint8_t* dst, const uint8_t* row,
                                                            uint32_t& u, uint32_t s, int32_t n)
{
    __m256i ua = simd::lanes(u, s), ub = simd::lanes(u + 8 * s, s);
    const __m256i s16 = _mm256_set1_epi32(int32_t(s * 16));
    int32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        uint64_t words[4];
        simd::index_words(_mm256_srli_epi32(ua, 22), _mm256_srli_epi32(ub, 22), words);
        for (int w = 0; w < 4; ++w)
            for (int j = 0; j < 4; ++j)
                dst[k + 4 * w + j] = row[(words[w] >> (16 * j)) & 0xFFFF];
        ua = _mm256_add_epi32(ua, s16);
        ub = _mm256_add_epi32(ub, s16);
    }
    u += uint32_t(k) * s;
    return k;
}

#else

inline bool have_avx2() { return false; }
inline int32_t flat_row_avx2(uint8_t*, const uint8_t*, const uint8_t*, uint32_t&, uint32_t&,
                             uint32_t, uint32_t, int32_t)
{
    return 0;
}
inline int32_t sky_row_avx2(uint8_t*, const uint8_t*, uint32_t&, uint32_t, int32_t) { return 0; }

#endif

} // namespace game::raster
