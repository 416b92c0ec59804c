#include "appbridge/Update/DeltaIndex.h"

#include "appbridge/Platform/Errors.h"

#include <gtest/gtest.h>

namespace
{
DeltaIndex::Digest D(std::uint8_t fill)
{
    DeltaIndex::Digest digest{};
    digest.fill(fill);
    return digest;
}

DeltaIndex Sample()
{
    DeltaIndex index;
    index.Version = 7;
    index.ListSize = 123456;
    index.ListMd5 = D(0x11);
    index.Lists = {{D(0x21), 900, D(0x22)}};
    // Out of order on purpose: Encode sorts them.
    index.Files = {
        {D(3), D(9), 5000, 700, D(0x31)}, {D(1), D(9), 5000, 600, D(0x32)}, {D(4), D(2), 80, 10, D(0x33)}};
    return index;
}

TEST(DeltaIndex, EncodesAndDecodesItsLayout)
{
    const Platform::Bytes bytes = Sample().Encode();
    // Header 33, one list delta 40 and its count, three file deltas of 64 and their count.
    EXPECT_EQ(bytes.size(), 33u + 4 + 40 + 4 + 3 * 64);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "ABDX");
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(bytes[5], 7); // little-endian version
    const DeltaIndex decoded = DeltaIndex::Decode(bytes);
    EXPECT_EQ(decoded.Version, 7);
    EXPECT_EQ(decoded.ListSize, 123456u);
    EXPECT_EQ(decoded.Lists, Sample().Lists);
    ASSERT_EQ(decoded.Files.size(), 3u);
    EXPECT_EQ(decoded.Files[0].To, D(2));
    EXPECT_EQ(decoded.Files[1].From, D(1));
    EXPECT_EQ(decoded.Files[2].From, D(3));
    EXPECT_EQ(decoded.Encode(), bytes);
}

TEST(DeltaIndex, FindsTheDeltasToAFileAndTheListDeltaFromAList)
{
    const DeltaIndex index = DeltaIndex::Decode(Sample().Encode());
    const auto toNine = index.DeltasTo(D(9), 5000);
    ASSERT_EQ(toNine.size(), 2u);
    EXPECT_EQ(toNine[0].From, D(1));
    EXPECT_EQ(toNine[1].From, D(3));
    EXPECT_TRUE(index.DeltasTo(D(9), 4999).empty()) << "the size is part of what is matched";
    EXPECT_TRUE(index.DeltasTo(D(5), 5000).empty());
    ASSERT_NE(index.ListDeltaFrom(D(0x21)), nullptr);
    EXPECT_EQ(index.ListDeltaFrom(D(0x21))->Size, 900u);
    EXPECT_EQ(index.ListDeltaFrom(D(0x22)), nullptr);
    std::string ab, one;
    for (int i = 0; i < 16; ++i)
        ab += "ab", one += "01";
    EXPECT_EQ(DeltaIndex::FileDeltaName(D(0xab), D(0x01)), ab + "-" + one + ".zd");
    EXPECT_EQ(DeltaIndex::ListDeltaName("1400649656.tt", D(0xab)), "1400649656.tt." + ab + ".zd");
}

// Anything but the layout is refused: every cut, bytes after the end, another magic or format,
// counts beyond the bytes there, file deltas out of order.
TEST(DeltaIndex, RefusesWhatIsNotTheLayout)
{
    const Platform::Bytes good = Sample().Encode();
    for (std::size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_THROW(DeltaIndex::Decode(Platform::ByteView(good).first(cut)), Platform::FormatError) << cut;
    struct Case
    {
        const char* Name;
        std::size_t At;
        std::uint8_t Value;
    };
    const Case cases[] = {
        {"magic", 0, 'X'},
        {"format", 4, 2},
        {"list count", 33 + 3, 0x40},
        {"file count", 33 + 4 + 40 + 3, 0x40},
        {"order", 33 + 4 + 40 + 4 + 16, 0xff}, // the first file delta's target now sorts last
    };
    for (const Case& c : cases)
    {
        Platform::Bytes bad = good;
        bad[c.At] = c.Value;
        EXPECT_THROW(DeltaIndex::Decode(bad), Platform::FormatError) << c.Name;
    }
    Platform::Bytes longer = good;
    longer.push_back(0);
    EXPECT_THROW(DeltaIndex::Decode(longer), Platform::FormatError);
}
} // namespace
