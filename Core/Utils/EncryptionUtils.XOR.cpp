#include "Utils/EncryptionUtils.h"
#include "Utils/MathUtils.h"

#include "Platform/IO/BinaryWriter.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr std::size_t kKeyLength = 256;

// Fixed-length loops over one key period: the compiler turns them into wide vector XORs.
inline void ScrambleBlock(std::uint8_t* data, const std::uint8_t* keys)
{
    for (std::size_t i = 0; i < kKeyLength; ++i)
    {
        data[i] ^= keys[i];
    }
}

inline void ScrambleBlockTo(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* keys)
{
    for (std::size_t i = 0; i < kKeyLength; ++i)
    {
        out[i] = in[i] ^ keys[i];
    }
}
} // namespace

EncryptionUtils::XOR::XOR(std::int32_t seed)
{
    std::uint32_t state = static_cast<std::uint32_t>(seed);
    for (std::size_t i = 0; i < kKeyLength; ++i)
    {
        state = MathUtils::QIntRand::Next(state);
        m_Keys[i] = static_cast<std::uint8_t>(state >> 9);
    }
}

Platform::Bytes EncryptionUtils::XOR::C(Platform::ByteView bytes) const
{
    Platform::Bytes result(bytes.size());
    const std::size_t whole = bytes.size() / kKeyLength * kKeyLength;
    for (std::size_t i = 0; i < whole; i += kKeyLength)
    {
        ScrambleBlockTo(bytes.data() + i, result.data() + i, m_Keys.data());
    }
    for (std::size_t i = whole; i < bytes.size(); ++i)
    {
        result[i] = bytes[i] ^ m_Keys[i - whole];
    }
    return result;
}

void EncryptionUtils::XOR::D(Platform::MutableByteView bytes) const
{
    const std::size_t whole = bytes.size() / kKeyLength * kKeyLength;
    for (std::size_t i = 0; i < whole; i += kKeyLength)
    {
        ScrambleBlock(bytes.data() + i, m_Keys.data());
    }
    for (std::size_t i = whole; i < bytes.size(); ++i)
    {
        bytes[i] ^= m_Keys[i - whole];
    }
}

void EncryptionUtils::XOR::B(Platform::ByteView bytes, Platform::BinaryWriter& output) const
{
    // Scrambled a key period at a time: the writer receives the same bytes, in the same order,
    // as with one write per byte.
    std::uint8_t block[kKeyLength];
    for (std::size_t start = 0; start < bytes.size(); start += kKeyLength)
    {
        const std::size_t count = std::min(kKeyLength, bytes.size() - start);
        for (std::size_t i = 0; i < count; ++i)
        {
            block[i] = bytes[start + i] ^ m_Keys[i];
        }
        output.WriteBytes(Platform::ByteView(block, count));
    }
}
