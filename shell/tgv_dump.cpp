/*
 * Resolves the frame limit, opens the movie, then passes its video chunks in file order through a
 * single decoder, converting to pixels only the frames that become bitmaps.
 */
#include "shell/tgv_dump.h"

#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "frontend/tgv.h"
#include "shell/bmp.h"
#include "shell/number_syntax.h"

namespace game {

uint64_t tgv_dump_frame_limit(const std::optional<std::string>& count)
{
    if (!count)
        return TGV_DUMP_DEFAULT_FRAMES;
    return parse_unsigned_decimal(*count).value_or(TGV_DUMP_DEFAULT_FRAMES);
}

void run_tgv_dump(const std::string& file, const std::optional<std::string>& count)
{
    const uint64_t limit = tgv_dump_frame_limit(count);
    const std::optional<TgvMovie> movie = open_tgv(file);
    if (!movie) {
        const std::string line = fmt::format("cannot open {}\n", file);
        std::fwrite(line.data(), 1, line.size(), stderr);
        return;
    }
    const std::string summary = fmt::format("{} chunks, audio {} Hz x{}\n", movie->chunks.size(),
                                            movie->audio_rate, movie->audio_channels);
    std::fwrite(summary.data(), 1, summary.size(), stderr);

    TgvDecoder decoder;
    std::vector<uint32_t> pixels;
    uint64_t frames = 0;
    for (const TgvChunk& chunk : movie->chunks) {
        // Other chunks are passed over before the counter moves, so the numbers in the file names
        // count video frames, not chunks.
        if (chunk.tag != TGV_KEY_FRAME && chunk.tag != TGV_DELTA_FRAME)
            continue;
        // Runs for frames that are not written too, since a delta frame builds on the state
        // earlier frames left in the decoder.
        decode_tgv_frame(decoder, chunk.tag == TGV_KEY_FRAME, movie->payload(chunk));
        if (frames % 15 == 0) {
            tgv_frame_pixels(decoder, pixels);
            const uint64_t n = decoder.width * decoder.height;
            // Write errors are not the dump's concern: it goes on with the next frame.
            (void)write_bmp(fmt::format("out/tgv_{:04}.bmp", frames), decoder.width,
                            decoder.height, std::span<const uint32_t>(pixels.data(), n));
        }
        // The limit counts decoded frames, not bitmaps: 150 writes frames 0, 15 and so on to 135,
        // ten files. Tested after the work, so a limit of 0 still decodes one frame.
        if (++frames >= limit)
            break;
    }
}

} // namespace game
