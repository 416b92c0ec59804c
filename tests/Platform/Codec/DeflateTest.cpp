#include "Platform/Codec/Deflate.h"

#include "Platform/Errors.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace
{
Platform::Bytes Sample(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Platform::Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
    {
        data[i] = random() % 3 == 0 ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>('a' + i % 5);
    }
    return data;
}

std::optional<Platform::Bytes> Outcome(Platform::ByteView data, Platform::DeflateWrapper wrapper, bool streaming)
{
    try
    {
        return streaming ? Platform::Deflate::DecompressStreaming(data, wrapper, 1000)
                         : Platform::Deflate::Decompress(data, wrapper);
    }
    catch (const Platform::IoError&)
    {
        return std::nullopt;
    }
}
} // namespace

// The whole-buffer decoder is a fast path only: on damaged input it must agree with the
// streaming decoder, whose outcome (data, partial data or an error) is the reference. (It is
// more lenient on streams that use reserved symbols or incomplete codes, which no encoder
// writes and which random damage hardly ever produces; the fuzz targets allow for that.)
TEST(DeflateTest, WholeBufferAndStreamingDecodersAgreeOnDamagedInput)
{
    std::mt19937 random(11);
    for (const auto wrapper : {Platform::DeflateWrapper::Raw, Platform::DeflateWrapper::Gzip})
    {
        for (unsigned round = 0; round < 400; ++round)
        {
            Platform::Bytes stream = Platform::Deflate::Compress(Sample(2000 + round * 13, round), wrapper);
            switch (round % 4)
            {
            case 0: // flip a few bits
                for (int flips = 0; flips < 3; ++flips)
                {
                    stream[random() % stream.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
                }
                break;
            case 1: // cut short
                stream.resize(random() % stream.size());
                break;
            case 2: // trailing bytes
                stream.insert(stream.end(), {0xAA, 0x55, 0x00, 0xFF});
                break;
            default: // overwrite a run
            {
                const std::size_t at = random() % stream.size();
                for (std::size_t i = at; i < std::min(stream.size(), at + 8); ++i)
                {
                    stream[i] = static_cast<std::uint8_t>(random());
                }
            }
            }
            EXPECT_EQ(Outcome(stream, wrapper, false), Outcome(stream, wrapper, true))
                << "wrapper " << static_cast<int>(wrapper) << " round " << round;
        }
    }
}

TEST(DeflateTest, StreamingChunkSizeDoesNotChangeTheResult)
{
    const Platform::Bytes data = Sample(70000, 2);
    const Platform::Bytes raw = Platform::Deflate::Compress(data, Platform::DeflateWrapper::Raw);
    for (std::size_t chunk : {1, 2, 4095, 81920, 1 << 20})
    {
        EXPECT_EQ(Platform::Deflate::DecompressStreaming(raw, Platform::DeflateWrapper::Raw, chunk), data) << chunk;
    }
}
