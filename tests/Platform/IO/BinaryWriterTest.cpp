/*
 * Compares the exact bytes that BinaryWriter puts into a MemoryStream, for fixed-size values and
 * for those whose length varies.
 */
#include "appbridge/Platform/IO/BinaryWriter.h"

#include "appbridge/Platform/IO/MemoryStream.h"

#include <gtest/gtest.h>

using namespace Platform;

TEST(BinaryWriter, WritesLittleEndianWhateverTheProcessor)
{
    MemoryStream stream;
    BinaryWriter writer(stream);
    writer.WriteUInt8(0xAB);
    writer.WriteInt8(-1);
    writer.WriteBool(true);
    writer.WriteInt16(0x0102);
    writer.WriteUInt32(0x01020304u);
    writer.WriteInt64(-2);
    writer.WriteFloat(1.0f);
    writer.WriteDouble(-2.0);
    // Low byte first: 0x0102 becomes 02 01, and 1.0f (0x3F800000) becomes 00 00 80 3F.
    const Bytes expected = {0xAB, 0xFF, 0x01, 0x02, 0x01, 0x04, 0x03, 0x02, 0x01, 0xFE,
                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80,
                            0x3F, 0,    0,    0,    0,    0,    0,    0,    0xC0};
    EXPECT_EQ(stream.ToArray(), expected);
}

TEST(BinaryWriter, SevenBitIntegersAndCountedStrings)
{
    MemoryStream stream;
    BinaryWriter writer(stream);
    writer.Write7BitEncodedInt(300);
    writer.Write7BitEncodedInt(-1);
    writer.WriteString("\xC3\xA9");
    writer.WriteString("");
    writer.WriteBytes(Bytes{7, 8});
    // 300 gives its low seven bits 0x2C plus the continuation bit, AC, then 02. -1 counts as 32
    // set bits, hence five bytes. String prefixes count bytes, not characters; WriteBytes adds
    // none.
    const Bytes expected = {0xAC, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x02, 0xC3, 0xA9, 0x00, 7, 8};
    EXPECT_EQ(stream.ToArray(), expected);
    EXPECT_EQ(&writer.BaseStream(), &stream);
}
