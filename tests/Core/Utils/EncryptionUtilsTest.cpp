/*
 * Checks a repeating XOR scrambler and AES in CBC mode. The scrambler tests compare its key table
 * with the number generator it is seeded from, then its copying, in-place and writer forms with
 * each other. The AES tests start from a published known answer, go on to lengths, offsets and
 * round trips, and compare with the openssl command line in both directions. The last test covers
 * bad keys, IVs, offsets and ciphertexts. Small helpers supply predictable bytes and hex text for
 * all of them.
 */
#include "appbridge/Utils/EncryptionUtils.h"

#include "Support/TestSupport.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/BinaryWriter.h"
#include "appbridge/Platform/IO/MemoryStream.h"
#include "appbridge/Utils/MathUtils.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <numeric>
#include <random>
#include <string>

namespace
{
Platform::Bytes Counting(std::size_t size)
{
    Platform::Bytes bytes(size);
    // The start value is an unsigned byte, so counting wraps: with more than 256 bytes, the one at
    // index 256 is 0 again.
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

std::string Hex(Platform::ByteView bytes)
{
    std::string text;
    // Two digits and the terminating zero. The format pads with a zero, so the value 10 gives "0a"
    // and each byte takes exactly two characters, as openssl needs for keys and IVs.
    char pair[3];
    for (std::uint8_t b : bytes)
    {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

} // namespace

// ---- XOR scrambler ---------------------------------------------------------------------------

TEST(EncryptionUtilsXorTest, KeyTableIsTheGeneratorsDrawsOf256)
{
    // Covers zero, both signs and the lowest value. The generator takes an unsigned seed, so -1 is
    // passed to it as 4294967295.
    for (std::int32_t seed : {0, 1, -1, 2020503410, INT32_MIN})
    {
        const EncryptionUtils::XOR xorer(seed);
        MathUtils::QIntRand generator(static_cast<std::uint32_t>(seed));
        for (std::size_t i = 0; i < 256; ++i)
        {
            ASSERT_EQ(xorer.Keys()[i], generator.R(256)) << seed << " " << i;
        }
    }
    // A fixed number, because the loop above would still pass if the generator and the table
    // changed together, and data scrambled earlier could then no longer be read.
    EXPECT_EQ(EncryptionUtils::XOR(0).Keys()[0], 177);
}

TEST(EncryptionUtilsXorTest, KeyRepeatsEvery256Bytes)
{
    const EncryptionUtils::XOR xorer(99);
    // Zero XOR k is k, so scrambling zeros lays the key bytes bare.
    const Platform::Bytes zeros(1000, 0);
    const Platform::Bytes keys = xorer.C(zeros);
    for (std::size_t i = 0; i < zeros.size(); ++i)
    {
        ASSERT_EQ(keys[i], xorer.Keys()[i % 256]) << i;
    }
    EXPECT_EQ(keys[256], keys[0]);
    EXPECT_EQ(keys[257], keys[1]);
}

TEST(EncryptionUtilsXorTest, CopyInPlaceAndWriterGiveTheSameBytes)
{
    const EncryptionUtils::XOR xorer(-12345);
    // The sizes sit around the table length of 256, where an index error would show. The last one,
    // 4099, ends 3 bytes into a further pass over the table.
    for (std::size_t size : {0, 1, 255, 256, 257, 1000, 4096 + 3})
    {
        const Platform::Bytes original = Counting(size);
        Platform::Bytes input = original;
        const Platform::Bytes copy = xorer.C(input);
        EXPECT_EQ(input, original) << "C leaves its input alone";

        Platform::Bytes inPlace = original;
        xorer.D(inPlace);
        EXPECT_EQ(inPlace, copy) << size;
        // Applying the same key byte twice gives the original, as (b ^ k) ^ k is b. It works only
        // because the key starts again at its first byte on each call.
        xorer.D(inPlace);
        EXPECT_EQ(inPlace, original) << "D twice restores, size " << size;

        Platform::MemoryStream stream;
        Platform::BinaryWriter writer(stream);
        xorer.B(original, writer);
        EXPECT_EQ(stream.ToArray(), copy) << size;
    }
}

TEST(EncryptionUtilsXorTest, DifferentSeedsGiveDifferentTables)
{
    EXPECT_NE(EncryptionUtils::XOR(1).Keys(), EncryptionUtils::XOR(2).Keys());
}

// ---- AES-CBC -----------------------------------------------------------------------------------

namespace
{
const Platform::Bytes kKey128 = Counting(16);
// Sixteen bytes, the AES block size. The same length is needed for every key size.
const Platform::Bytes kIv = Platform::Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                            0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
} // namespace

TEST(EncryptionUtilsAesTest, KnownAnswerOfFips197KeyAndBlock)
{
    // Encrypting one block with IV 0 is the bare cipher: FIPS-197 appendix C.1.
    const Platform::Bytes plain{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const Platform::Bytes cipher = EncryptionUtils::AESEncryptData(plain, kKey128, Platform::Bytes(16, 0));
    // The input fills one block exactly, so padding adds a whole second one. Only the first block
    // is the published answer; the other holds encrypted padding.
    ASSERT_EQ(cipher.size(), 32u);
    EXPECT_EQ(Hex(Platform::ByteView(cipher).first(16)), "69c4e0d86a7b0430d8cdb78070b4c55a");
}

TEST(EncryptionUtilsAesTest, LengthsAndOffset)
{
    // Padding is always added: 0 and 15 bytes fill up to one block, while 16 bytes grow to two. A
    // buffer sized to the plain text is therefore too small.
    EXPECT_EQ(EncryptionUtils::AESEncryptData({}, kKey128, kIv).size(), 16u);
    EXPECT_EQ(EncryptionUtils::AESEncryptData(Counting(15), kKey128, kIv).size(), 16u);
    EXPECT_EQ(EncryptionUtils::AESEncryptData(Counting(16), kKey128, kIv).size(), 32u);

    const Platform::Bytes twenty = Counting(20);
    // The bytes from index 4 on, 16 in all. Encrypting with offset 4 must give the same result as
    // encrypting this copy, so the skipped bytes leave no trace in the output.
    const Platform::Bytes lastSixteen(twenty.begin() + 4, twenty.end());
    const Platform::Bytes withOffset = EncryptionUtils::AESEncryptData(twenty, kKey128, kIv, 4);
    EXPECT_EQ(withOffset.size(), 32u);
    EXPECT_EQ(withOffset, EncryptionUtils::AESEncryptData(lastSixteen, kKey128, kIv));
    // An offset equal to the length is allowed and encrypts nothing but padding.
    EXPECT_EQ(EncryptionUtils::AESEncryptData(twenty, kKey128, kIv, 20).size(), 16u);
}

TEST(EncryptionUtilsAesTest, RoundTripsWithEveryKeySizeAndAPrefix)
{
    for (std::size_t keySize : {16, 24, 32})
    {
        const Platform::Bytes key = Counting(keySize);
        for (std::size_t size : {0, 1, 16, 100})
        {
            const Platform::Bytes plain = Counting(size);
            Platform::Bytes cipher = EncryptionUtils::AESEncryptData(plain, key, kIv);
            EXPECT_EQ(EncryptionUtils::AESDecryptData(cipher, key, kIv), plain) << keySize << " " << size;

            // Five bytes of unrelated data ahead of the ciphertext. With offset 5 the decryption
            // must ignore them, and the IV still applies to the first block after them.
            Platform::Bytes prefixed{1, 2, 3, 4, 5};
            prefixed.insert(prefixed.end(), cipher.begin(), cipher.end());
            EXPECT_EQ(EncryptionUtils::AESDecryptData(prefixed, key, kIv, 5), plain)
                << keySize << " " << size;
        }
    }
}

// The openssl command line is the independent implementation, once per key size: the key
// length alone selects AES-128, AES-192 or AES-256.
TEST(EncryptionUtilsAesTest, OpensslCommandLineReadsAndWritesTheSameCiphertext)
{
    for (std::size_t keySize : {16, 24, 32})
    {
        SCOPED_TRACE(keySize);
        // A new directory for each key size, so that a file left by one round cannot make the next
        // one pass.
        TestSupport::TempDir dir;
        const Platform::Bytes key = Counting(keySize);
        // Not a multiple of 16, so the last block mixes data and padding: 1000 bytes become 1008.
        // Both sides must agree on the padding scheme for this to work.
        const Platform::Bytes plain = Counting(1000);
        // The name carries the key length in bits, so 16 bytes select -aes-128-cbc.
        const std::string cipherName = " -aes-" + std::to_string(keySize * 8) + "-cbc";
        const std::string cipherPath = dir.String() + "/cipher.bin";
        TestSupport::WriteBytes(cipherPath, EncryptionUtils::AESEncryptData(plain, key, kIv));
        // Passes the raw key and IV in hex. With a password, openssl would derive a key and add a
        // salt header, and the files would not match.
        const std::string args = " -K " + Hex(key) + " -iv " + Hex(kIv);
        // Needs openssl on the search path. The test stops here on a non-zero status, because
        // there would be no valid output to compare.
        ASSERT_EQ(std::system(("openssl enc -d" + cipherName + args + " -in '" + cipherPath + "' -out '" +
                               dir.String() + "/plain.out'")
                                  .c_str()),
                  0);
        EXPECT_EQ(TestSupport::ReadBytes(dir.String() + "/plain.out"), plain);

        const std::string plainPath = dir.String() + "/plain.in";
        TestSupport::WriteBytes(plainPath, plain);
        // The other direction: openssl encrypts and the code under test decrypts, so an error made
        // alike in both of its own functions cannot go unseen.
        ASSERT_EQ(std::system(("openssl enc -e" + cipherName + args + " -in '" + plainPath + "' -out '" +
                               dir.String() + "/by-openssl.bin'")
                                  .c_str()),
                  0);
        EXPECT_EQ(EncryptionUtils::AESDecryptData(TestSupport::ReadBytes(dir.String() + "/by-openssl.bin"),
                                                  key, kIv),
                  plain);
    }
}

TEST(EncryptionUtilsAesTest, FailuresRaise)
{
    // Forty bytes are padded to 48, the length that the offsets below are measured against.
    const Platform::Bytes cipher = EncryptionUtils::AESEncryptData(Counting(40), kKey128, kIv);
    // Key lengths just off the valid 16 and 32 are refused, not cut or padded.
    EXPECT_THROW(EncryptionUtils::AESEncryptData(Counting(4), Counting(15), kIv), Platform::CryptoError);
    EXPECT_THROW(EncryptionUtils::AESEncryptData(Counting(4), Counting(33), kIv), Platform::CryptoError);
    EXPECT_THROW(EncryptionUtils::AESEncryptData(Counting(4), kKey128, Counting(8)), Platform::CryptoError);
    EXPECT_THROW(EncryptionUtils::AESDecryptData(cipher, kKey128, Counting(17)), Platform::CryptoError);

    // One past the end of the 4 input bytes. Offsets outside the input raise a range error, while
    // problems with the cipher's own input raise CryptoError.
    EXPECT_THROW(EncryptionUtils::AESEncryptData(Counting(4), kKey128, kIv, 5),
                 Platform::ArgumentOutOfRangeError);
    EXPECT_THROW(EncryptionUtils::AESEncryptData(Counting(4), kKey128, kIv, -1),
                 Platform::ArgumentOutOfRangeError);
    EXPECT_THROW(EncryptionUtils::AESDecryptData(cipher, kKey128, kIv, 100),
                 Platform::ArgumentOutOfRangeError);

    // Not whole blocks, no blocks, a wrong key: the cipher refuses.
    EXPECT_THROW(EncryptionUtils::AESDecryptData(cipher, kKey128, kIv, 1), Platform::CryptoError);
    EXPECT_THROW(EncryptionUtils::AESDecryptData({}, kKey128, kIv), Platform::CryptoError);
    Platform::Bytes otherKey = kKey128;
    // Changes byte 0 from 0 to 1. The loop's first value puts back what byte 1 already holds, so
    // this change is what keeps that key wrong.
    otherKey[0] ^= 1;
    // CBC has no integrity check, so a wrong key is noticed only when the last block decrypts to
    // invalid padding. By chance, about once in 256 keys, the padding looks valid. Eight keys are
    // tried, and at least one must be refused.
    int refused = 0;
    for (std::uint8_t flip = 1; flip <= 8; ++flip)
    {
        otherKey[1] = flip;
        try
        {
            const Platform::Bytes plain = EncryptionUtils::AESDecryptData(cipher, otherKey, kIv);
            EXPECT_NE(plain, Counting(40)); // a lucky padding byte must not give the data back
        }
        catch (const Platform::CryptoError&)
        {
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
}
