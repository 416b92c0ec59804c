#include "appbridge/Utils/EncryptionUtils.h"

#include "appbridge/Platform/IO/BinaryWriter.h"
#include "appbridge/Utils/MathUtils.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr std::size_t kKeyLength = 256;

// Whole key periods in 32-byte vectors (GCC/Clang vector extensions): the byte loop is not
// vectorised at -O2 because input and output may alias. On x86-64 an AVX2 clone is picked at
// load time where the processor has it; elsewhere the vectors map to two 16-byte registers.
using Vec32 = std::uint8_t __attribute__((vector_size(32)));
constexpr std::size_t kVecsPerKey = kKeyLength / sizeof(Vec32);

// Sanitizer builds keep the one default body: an ifunc resolver runs before their runtimes start.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define APPBRIDGE_SCRAMBLE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define APPBRIDGE_SCRAMBLE_CLONES
#endif

APPBRIDGE_SCRAMBLE_CLONES
void ScrambleWholePeriods(const std::uint8_t* in, std::uint8_t* out, std::size_t length,
                          const std::uint8_t* keys)
{
    Vec32 key[kVecsPerKey];
    std::memcpy(key, keys, sizeof key);
    for (std::size_t i = 0; i < length; i += kKeyLength)
    {
        for (std::size_t j = 0; j < kVecsPerKey; ++j)
        {
            Vec32 v;
            std::memcpy(&v, in + i + j * sizeof(Vec32), sizeof v);
            v ^= key[j];
            std::memcpy(out + i + j * sizeof(Vec32), &v, sizeof v);
        }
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
    ScrambleWholePeriods(bytes.data(), result.data(), whole, m_Keys.data());
    for (std::size_t i = whole; i < bytes.size(); ++i)
    {
        result[i] = bytes[i] ^ m_Keys[i - whole];
    }
    return result;
}

void EncryptionUtils::XOR::D(Platform::MutableByteView bytes) const
{
    const std::size_t whole = bytes.size() / kKeyLength * kKeyLength;
    ScrambleWholePeriods(bytes.data(), bytes.data(), whole, m_Keys.data());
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
