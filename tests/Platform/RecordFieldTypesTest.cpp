// The two field types for records kept in large numbers: a short byte array kept in place and
// a usually missing value kept out of place. Both must behave as the std::optional forms they
// stand in for: missing differs from empty, copies are deep, moves leave the source missing.
#include "appbridge/Platform/Types.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using Platform::Bytes;

namespace
{
using SmallBytes = Platform::OptionalSmallBytes<16>;

Bytes Counting(std::size_t length)
{
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(i + 1);
    return bytes;
}

// Missing, empty, inline (up to 16 bytes) and on the heap (more).
std::vector<Platform::OptionalBytes> Samples()
{
    return {std::nullopt, Bytes{}, Counting(1), Counting(15), Counting(16), Counting(17), Counting(64)};
}

SmallBytes Make(const Platform::OptionalBytes& value)
{
    SmallBytes bytes;
    bytes = value;
    return bytes;
}

std::string Name(const Platform::OptionalBytes& value)
{
    return value ? std::to_string(value->size()) + " bytes" : "missing";
}
} // namespace

TEST(OptionalSmallBytes, HoldsWhatItWasGivenInPlaceOrOnTheHeap)
{
    for (const auto& sample : Samples())
    {
        const SmallBytes bytes = Make(sample);
        EXPECT_EQ(bytes.has_value(), sample.has_value()) << Name(sample);
        EXPECT_EQ(bytes.size(), sample ? sample->size() : 0) << Name(sample);
        EXPECT_EQ(bytes.ToOptionalBytes(), sample) << Name(sample);
        if (sample)
            EXPECT_EQ(bytes, *sample) << Name(sample);
        else
            EXPECT_EQ(bytes, std::nullopt);
    }
    EXPECT_NE(SmallBytes(), SmallBytes(Platform::ByteView{})); // missing is not empty
    EXPECT_NE(Make(Counting(17)), Make(Counting(16)));

    SmallBytes made;
    made.emplace(20);
    EXPECT_EQ(made, Bytes(20, 0));
    made.emplace(3);
    EXPECT_EQ(made, Bytes(3, 0));
    made.reset();
    EXPECT_FALSE(made.has_value());
}

TEST(OptionalSmallBytes, CopiesAreDeepAndMovesLeaveTheSourceMissing)
{
    for (const auto& from : Samples())
        for (const auto& to : Samples())
        {
            const std::string name = Name(from) + " over " + Name(to);
            SmallBytes source = Make(from);
            SmallBytes target = Make(to);
            target = source;
            EXPECT_EQ(target, source) << name;
            if (target.size() > 0)
            {
                (*target)[0] ^= 0xFF; // the copy has bytes of its own
                EXPECT_NE(target, source) << name;
            }

            SmallBytes moved = Make(to);
            moved = std::move(source);
            EXPECT_EQ(moved.ToOptionalBytes(), from) << name;
            EXPECT_FALSE(source.has_value()) << name; // NOLINT(bugprone-use-after-move)

            SmallBytes self = Make(from);
            self = self;
            self.assign(self.view()); // from its own bytes
            EXPECT_EQ(self.ToOptionalBytes(), from ? from : Bytes{}) << name;
        }
}

TEST(BoxedOptional, BehavesAsTheOptionalItStandsFor)
{
    using Strings = std::vector<std::string>;
    Platform::BoxedOptional<Strings> boxed;
    EXPECT_FALSE(boxed.has_value());
    EXPECT_EQ(boxed, std::nullopt);
    EXPECT_EQ(boxed, std::optional<Strings>());
    EXPECT_EQ(boxed.get(), nullptr);

    boxed = std::optional<Strings>(Strings{"a", "b"});
    EXPECT_EQ(boxed, (std::optional<Strings>(Strings{"a", "b"})));
    EXPECT_NE(boxed, std::optional<Strings>(Strings{}));
    EXPECT_NE(boxed, std::nullopt);

    Platform::BoxedOptional<Strings> copy = boxed;
    copy->push_back("c"); // a deep copy
    EXPECT_EQ(boxed->size(), 2u);
    EXPECT_NE(copy, boxed);

    Platform::BoxedOptional<Strings> moved = std::move(copy);
    EXPECT_EQ(moved->size(), 3u);
    EXPECT_FALSE(copy.has_value()); // NOLINT(bugprone-use-after-move)

    EXPECT_EQ(moved.emplace(2u, "x"), (Strings{"x", "x"}));
    moved = std::nullopt;
    EXPECT_EQ(moved, Platform::BoxedOptional<Strings>());
    EXPECT_EQ(Platform::BoxedOptional<Strings>(Strings{}),
              std::optional<Strings>(Strings{})); // present and empty
}
