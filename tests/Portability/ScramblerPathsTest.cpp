// The scrambler's whole-period loop (vectors of 32 bytes, an AVX2 clone chosen at load time on
// x86-64 processors that have it, the portable clone elsewhere) against the definition, byte i
// XOR key i mod 256, on the same random inputs. The x86-64 build runs this program a second
// time on a processor model without AVX2 (see tests/CMakeLists.txt), the arm64 build under
// qemu-aarch64, so that every path is compared with the same bytes.
#include "appbridge/Platform/IO/BinaryWriter.h"
#include "appbridge/Platform/IO/MemoryStream.h"
#include "appbridge/Utils/EncryptionUtils.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <random>

namespace
{
Platform::Bytes RandomBytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 generator(seed);
    Platform::Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(generator());
    return bytes;
}

Platform::Bytes ByteByByte(const EncryptionUtils::XOR& scrambler, Platform::ByteView bytes)
{
    Platform::Bytes out(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
        out[i] = static_cast<std::uint8_t>(bytes[i] ^ scrambler.Keys()[i % 256]);
    return out;
}
} // namespace

// Lengths below, at and around whole key periods, and views that start at every offset of a
// 32-byte vector, so that no load or store may assume an aligned array.
TEST(ScramblerPaths, CopyAndInPlaceAgreeWithTheByteLoopAtEveryOffset)
{
    const EncryptionUtils::XOR scrambler(-20240229);
    const Platform::Bytes backing = RandomBytes(64 * 1024 + 64, 7);
    for (std::size_t length : {0, 1, 31, 255, 256, 257, 511, 512, 4096 + 17, 64 * 1024})
    {
        for (std::size_t offset = 0; offset < 33; ++offset)
        {
            const Platform::ByteView input(backing.data() + offset, length);
            const Platform::Bytes expected = ByteByByte(scrambler, input);
            ASSERT_EQ(scrambler.C(input), expected) << "C, length " << length << " offset " << offset;

            Platform::Bytes shifted(length + 33);
            std::copy(input.begin(), input.end(), shifted.begin() + static_cast<std::ptrdiff_t>(offset));
            const Platform::MutableByteView inPlace(shifted.data() + offset, length);
            scrambler.D(inPlace);
            ASSERT_TRUE(std::equal(inPlace.begin(), inPlace.end(), expected.begin()))
                << "D, length " << length << " offset " << offset;
        }
    }
}

TEST(ScramblerPaths, WriterAgreesWithTheByteLoop)
{
    const EncryptionUtils::XOR scrambler(424242);
    const Platform::Bytes input = RandomBytes(3 * 256 + 100, 11);
    Platform::MemoryStream stream;
    Platform::BinaryWriter writer(stream);
    scrambler.B(input, writer);
    EXPECT_EQ(stream.ToArray(), ByteByByte(scrambler, input));
}
