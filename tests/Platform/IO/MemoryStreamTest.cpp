#include "appbridge/Platform/IO/MemoryStream.h"

#include "appbridge/Platform/Errors.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace Platform;

namespace
{
Bytes B(std::initializer_list<int> values)
{
    Bytes bytes;
    for (int v : values)
        bytes.push_back(static_cast<std::uint8_t>(v));
    return bytes;
}
} // namespace

TEST(MemoryStream, WritesGrowTheStreamAndReadsStopAtTheEnd)
{
    MemoryStream stream;
    stream.Write(B({1, 2, 3}));
    stream.WriteByte(4);
    EXPECT_EQ(stream.Length(), 4);
    EXPECT_EQ(stream.Position(), 4);
    EXPECT_EQ(stream.ReadByte(), -1);

    stream.SetPosition(1);
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 3u); // a short read at the end, not an error
    EXPECT_EQ(Bytes(buffer, buffer + 3), B({2, 3, 4}));
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(stream.ToArray(), B({1, 2, 3, 4}));
}

TEST(MemoryStream, WritingPastTheEndFillsTheGapWithZeros)
{
    MemoryStream stream(B({9}));
    // A stream built from bytes starts at position 0, so moving 3 from there lands two past the
    // end of the single byte. Seeking alone adds nothing; the later write creates offsets 1 and 2
    // as zeros.
    EXPECT_EQ(stream.Seek(3, SeekOrigin::Current), 3);
    stream.WriteByte(7);
    EXPECT_EQ(stream.ToArray(), B({9, 0, 0, 7}));
    EXPECT_EQ(stream.Seek(-1, SeekOrigin::End), 3);
    EXPECT_EQ(stream.ReadByte(), 7);
    // The read left the position at 4, so -5 would give -1. A seek before the start is an IoError,
    // whereas a negative absolute position is an argument error.
    EXPECT_THROW(stream.Seek(-5, SeekOrigin::Current), IoError);
    EXPECT_THROW(stream.SetPosition(-1), ArgumentOutOfRangeError);

    // Bytes cut off earlier do not come back in a gap; an empty write past the end adds nothing.
    MemoryStream grown;
    grown.Write(Bytes(300, 0xEE));
    // Cutting 300 bytes of 0xEE down to 10 sets up the stale data that must not reappear when the
    // stream grows again.
    grown.SetLength(10);
    grown.SetPosition(20);
    grown.Write(nullptr, 0);
    EXPECT_EQ(grown.Length(), 10);
    grown.WriteByte(1);
    EXPECT_EQ(grown.ToArray(),
              []
              {
                  Bytes b(21, 0);
                  std::fill_n(b.begin(), 10, 0xEE);
                  b[20] = 1;
                  return b;
              }());
    grown.SetLength(300);
    // The write at 20 left the position at 21, so 300 - 21 = 279 bytes are unread.
    EXPECT_EQ(grown.Unread().size(), 279u);
    EXPECT_EQ(std::count(grown.Unread().begin(), grown.Unread().end(), 0), 279);
    // WriteInPlace hands out the next two bytes for the caller to fill and moves the position from
    // 21 to 23 at once.
    std::uint8_t* inPlace = grown.WriteInPlace(2);
    inPlace[0] = 5;
    inPlace[1] = 6;
    EXPECT_EQ(grown.Position(), 23);
    EXPECT_EQ(grown.TakeBytes().size(), 300u);
}

TEST(MemoryStream, OverwritesInPlaceAndSetLengthCutsOrExtends)
{
    MemoryStream stream(B({1, 2, 3, 4}));
    stream.SetPosition(1);
    stream.Write(B({8, 8}));
    EXPECT_EQ(stream.ToArray(), B({1, 8, 8, 4}));
    stream.SetLength(2);
    // The write ended at 3, beyond the new length, so the cut pulls the position back to 2.
    EXPECT_EQ(stream.Position(), 2);
    // The regained third byte must read 0, not the 8 that stood there before the cut.
    stream.SetLength(3);
    EXPECT_EQ(stream.ToArray(), B({1, 8, 0}));
}

TEST(MemoryStream, ManySmallWritesKeepEveryByte)
{
    MemoryStream stream;
    for (int i = 0; i < 100000; ++i)
        stream.WriteByte(static_cast<std::uint8_t>(i));
    const ByteView view = stream.View();
    ASSERT_EQ(view.size(), 100000u);
    // Values repeat every 256 bytes. The odd step 997 makes neighbouring samples expect different
    // values, so shifted content would show.
    for (int i = 0; i < 100000; i += 997)
        ASSERT_EQ(view[i], static_cast<std::uint8_t>(i));
}

TEST(MemoryStream, ReadOnlyAndClosedStreamsRefuseTheirOperations)
{
    MemoryStream readOnly(B({1, 2}), false);
    EXPECT_FALSE(readOnly.CanWrite());
    EXPECT_THROW(readOnly.WriteByte(1), InvalidOperationError);
    EXPECT_THROW(readOnly.SetLength(0), InvalidOperationError);
    EXPECT_EQ(readOnly.ReadByte(), 1);

    MemoryStream stream(B({5, 6}));
    stream.Close();
    stream.Close();
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_THROW(stream.ReadByte(), InvalidOperationError);
    EXPECT_THROW(stream.WriteByte(1), InvalidOperationError);
    EXPECT_THROW(stream.Position(), InvalidOperationError);
    EXPECT_EQ(stream.ToArray(), B({5, 6})); // the content stays available to whoever closed it
}

TEST(MemoryStream, HelpersReadExactlyOrRaiseEndOfData)
{
    MemoryStream stream(B({1, 2, 3}));
    Bytes two(2);
    stream.ReadExactly(two);
    EXPECT_EQ(two, B({1, 2}));
    EXPECT_EQ(stream.Remaining(), 1);
    EXPECT_THROW(stream.ReadExactly(two), EndOfDataError);

    MemoryStream source(B({4, 5, 6}));
    source.SetPosition(1);
    EXPECT_EQ(source.ReadToEnd(), B({5, 6}));
    source.SetPosition(0);
    MemoryStream copy;
    // The 2 does not limit the total: all three bytes arrive.
    source.CopyTo(copy, 2);
    EXPECT_EQ(copy.TakeBytes(), B({4, 5, 6}));
    EXPECT_EQ(copy.Length(), 0);
}
