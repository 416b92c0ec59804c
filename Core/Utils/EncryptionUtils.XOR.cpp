#include "Utils/EncryptionUtils.h"
#include "Utils/MathUtils.h"

#include "Platform/IO/BinaryWriter.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr std::size_t kKeyLength = 256;

// One key period at a time in 16-byte vectors (GCC/Clang vector extensions, SSE2 or NEON):
// the byte loop alone is not vectorised at -O2 and runs several times slower.
using Vec16 = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t kVecsPerKey = kKeyLength / sizeof(Vec16);

inline Vec16 Load(const std::uint8_t* p)
{
    Vec16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store(std::uint8_t* p, Vec16 v)
{
    std::memcpy(p, &v, sizeof v);
}

inline void ScrambleBlockTo(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* keys)
{
    for (std::size_t j = 0; j < kVecsPerKey; ++j)
    {
        Store(out + j * sizeof(Vec16), Load(in + j * sizeof(Vec16)) ^ Load(keys + j * sizeof(Vec16)));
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
        ScrambleBlockTo(bytes.data() + i, bytes.data() + i, m_Keys.data());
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
