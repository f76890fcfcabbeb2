// for_each_mask_run: the runs of non-zero bytes in one row of the native layer's mask. The mask
// is clear wherever the native layer shows, so clear stretches are skipped a word at a time.
#pragma once

#include <cstdint>
#include <cstring>

namespace game {

// Calls run(begin, end) for every maximal run of non-zero bytes in m[0 .. n), in order.
template <typename Run> inline void for_each_mask_run(const uint8_t* m, uint64_t n, Run&& run)
{
    uint64_t i = 0;
    while (i < n) {
        while (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, m + i, 8);
            if (word != 0)
                break;
            i += 8;
        }
        while (i < n && m[i] == 0)
            ++i;
        if (i == n)
            return;
        const uint64_t begin = i;
        while (i < n && m[i] != 0)
            ++i;
        run(begin, i);
    }
}

} // namespace game
