// qv-label: sound
// The HMI song parser on images built by hand: the header checks, the tick rate and track count
// rules, the track table with its bad entries and its end, the channel byte and the first delta.
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "sound/song.h"
#include "tests/support/hmi_builder.h"
#include "tests/support/le_builder.h"

namespace {

using qvtest::hmi_song;
using qvtest::HmiTrack;

// A delta of 0, then the standard MIDI end-of-track event FF 2F 00.
const std::vector<uint8_t> END_OF_TRACK = {0x00, 0xFF, 0x2F, 0x00};

TEST(HmiParse, HeaderChecks)
{
    // Brought to 256 bytes, the shortest image the parser takes; the first copy below differs only
    // in its length.
    std::vector<uint8_t> image = hmi_song(60, {});
    image.resize(256);
    {
        std::vector<uint8_t> shorter(image.begin(), image.begin() + 255);
        EXPECT_FALSE(game::Song::parse(shorter)) << "255 bytes are not a song";
    }
    {
        std::vector<uint8_t> wrong = image;
        wrong[17] = '6';
        EXPECT_FALSE(game::Song::parse(wrong)) << "wrong magic";
    }
    const std::optional<game::Song> song = game::Song::parse(image);
    ASSERT_TRUE(song);
    EXPECT_TRUE(song->tracks.empty());
    EXPECT_EQ(song->data, image);
    EXPECT_TRUE(song->notes.empty());
    EXPECT_EQ(song->tick_acc, 0.0);
    EXPECT_EQ(song->applied_master, -1.0f);
    EXPECT_FALSE(song->finished || song->paused);
    for (uint8_t v : song->channel_volume)
        EXPECT_EQ(v, 100);
}

// Rate and count are signed 16-bit values. A rate of 0 or below parses as 1.0, and a count of 0 or
// below gives a song without tracks, not a failure.
TEST(HmiParse, TickRateAndTrackCount)
{
    struct Case {
        const char* name;
        int16_t rate;
        int16_t count;
        double want_rate;
        size_t want_tracks;
    };
    const Case cases[] = {
        {"rate 0",         0,   1,  1.0,   1},
        {"rate -5",        -5,  1,  1.0,   1},
        {"rate 120",       120, 1,  120.0, 1},
        {"count -1",       60,  -1, 60.0,  0},
        {"count 0",        60,  0,  60.0,  0},
        {"rate 32767",     32767, 1, 32767.0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument sets the count in the header while the table still holds its one
        // track.
        const auto song = game::Song::parse(hmi_song(c.rate, {{0, END_OF_TRACK}}, c.count));
        ASSERT_TRUE(song);
        EXPECT_EQ(song->tick_rate, c.want_rate);
        EXPECT_EQ(song->tracks.size(), c.want_tracks);
    }
}

// A bad entry costs only its own track: the song still parses and the tracks around it keep their
// order, told apart here by channel.
TEST(HmiParse, TrackTableEntries)
{
    // Three tracks on channels 1, 2, 3; the cases then break entries of the table.
    const std::vector<HmiTrack> three = {{1, END_OF_TRACK}, {2, END_OF_TRACK}, {3, END_OF_TRACK}};
    struct Case {
        const char* name;
        void (*mutate)(std::vector<uint8_t>&);
        std::vector<uint8_t> want_channels;
    };
    const Case cases[] = {
        {"all good", [](std::vector<uint8_t>&) {}, {1, 2, 3}},
        {"second chunk within 127 bytes of the end",
         [](std::vector<uint8_t>& im) {
             // Entries are 4 bytes, so + 4 is the second. A chunk's header takes 128 bytes; at 127
             // from the end it doesn't fit, at 128, in the next case, it just does.
             qvtest::put_u32(im, qvtest::HMI_TABLE_AT + 4, static_cast<uint32_t>(im.size() - 127));
         },
         {1, 3}},
        {"second chunk header ends exactly at the image's end: kept, on the zeros it reads",
         [](std::vector<uint8_t>& im) {
             qvtest::put_u32(im, qvtest::HMI_TABLE_AT + 4, static_cast<uint32_t>(im.size() - 128));
         },
         {1, 0, 3}},
        {"second chunk offset would wrap in 32 bits",
         [](std::vector<uint8_t>& im) {
             // Adding the 128 header bytes gives 0x100000040; cut to 32 bits that is 0x40, which
             // would pass as inside the image.
             qvtest::put_u32(im, qvtest::HMI_TABLE_AT + 4, 0xFFFFFFC0);
         },
         {1, 3}},
        {"first data offset at the end of the image",
         [](std::vector<uint8_t>& im) {
             const uint32_t chunk = im[qvtest::HMI_TABLE_AT] | (im[qvtest::HMI_TABLE_AT + 1] << 8);
             // The data offset at 0x57 counts from the chunk, so chunk + (size - chunk) lands one
             // past the last byte.
             qvtest::put_u32(im, chunk + 0x57, static_cast<uint32_t>(im.size() - chunk));
         },
         {2, 3}},
        {"table starts 8 bytes before the end: only two entries fit",
         [](std::vector<uint8_t>& im) {
             // Two entries copied to the image's end, the table moved there, the count 10.
             const size_t at = im.size();
             for (int j = 0; j < 2; ++j)
                 for (int k = 0; k < 4; ++k)
                     im.push_back(im[qvtest::HMI_TABLE_AT + 4 * j + k]);
             // Chunk offsets count from the image's start, so the appended 8 bytes move none of
             // them. With 10 entries claimed, the third would be read past the end, and the table
             // stops there.
             qvtest::put_u32(im, 0xE8, static_cast<uint32_t>(at));
             qvtest::put_u16(im, 0xE4, 10);
         },
         {1, 2}},
        {"table offset far past the image",
         [](std::vector<uint8_t>& im) { qvtest::put_u32(im, 0xE8, 0xFFFFFFFC); },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = hmi_song(60, three);
        c.mutate(image);
        const auto song = game::Song::parse(image);
        ASSERT_TRUE(song);
        std::vector<uint8_t> channels;
        for (const game::SongTrack& t : song->tracks)
            channels.push_back(t.channel);
        EXPECT_EQ(channels, c.want_channels);
    }
}

// The channel is the low four bits: 0x1B gives 11, 0xF9 gives 9. Each delta byte adds 7 bits, and
// a set high bit means another follows: 81 00 is 1 x 128 + 0. Reading 80 80 81 stops at the
// image's end with 1.
TEST(HmiParse, ChannelByteAndFirstDelta)
{
    struct Case {
        const char* name;
        uint8_t channel_byte;
        std::vector<uint8_t> events;
        uint8_t want_channel;
        uint32_t want_delta;
        uint64_t want_consumed; // bytes of the delta
    };
    const Case cases[] = {
        {"delta 0",                      0x00, {0x00, 0xFF, 0x2F, 0x00}, 0,  0,        1},
        {"delta 81 00 is 128",           0x05, {0x81, 0x00, 0xC0, 0x01}, 5,  128,      2},
        {"delta 7F",                     0x1B, {0x7F, 0xC0, 0x01},       11, 127,      1},
        {"four-byte delta",              0xF9, {0xFF, 0xFF, 0xFF, 0x7F}, 9,  0x0FFFFFFF, 4},
        {"delta runs to the image's end", 0x02, {0x80, 0x80, 0x81},      2,  1,        3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> image = hmi_song(60, {{c.channel_byte, c.events}});
        const auto song = game::Song::parse(image);
        ASSERT_TRUE(song);
        ASSERT_EQ(song->tracks.size(), 1u);
        const game::SongTrack& t = song->tracks[0];
        // The events of the single track come last in the image, so their start is the image size
        // less their length.
        const uint64_t data = image.size() - c.events.size();
        EXPECT_EQ(t.channel, c.want_channel);
        EXPECT_EQ(t.delta, c.want_delta);
        EXPECT_EQ(t.pos, data + c.want_consumed);
        // Parsing has read the delta but no event, so no status byte is known yet.
        EXPECT_EQ(t.status, 0);
        EXPECT_FALSE(t.finished);
    }
}

} // namespace
