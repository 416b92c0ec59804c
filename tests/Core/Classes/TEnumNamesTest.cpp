/*
 * Checks how a table of names for an enum resolves a value to a name and a name back to a value.
 * The declared names come from the descriptions registered below for four small enums; a test then
 * builds a table with overrides, given as an array or as a map, and queries it both ways. The
 * registrations stand outside the unnamed namespace, between the enums and the tests that use
 * them.
 */
#include "appbridge/Classes/TEnumNames.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace
{
// Declared out of value order, so a mix-up of the two orders shows: by value the members are B, C,
// A.
enum class Letter : std::int32_t
{
    A = 2,
    B = 0,
    C = 1,
};

// Negative values come last: members are ordered by their value read as unsigned.
enum class Signed : std::int8_t
{
    Minus = -1,
    Zero = 0,
    Max = 127,
};

enum class Aliased : std::int32_t
{
    First = 1,
    Same = 1,
};

enum class NoZero : std::uint16_t
{
    One = 1,
    Two = 2,
};
} // namespace

APPBRIDGE_ENUM_DESCRIPTION(Letter, {Letter::B, "B"}, {Letter::C, "C"}, {Letter::A, "A"})
APPBRIDGE_ENUM_DESCRIPTION(Signed, {Signed::Zero, "Zero"}, {Signed::Max, "Max"}, {Signed::Minus, "Minus"})
APPBRIDGE_ENUM_DESCRIPTION(Aliased, {Aliased::First, "First"}, {Aliased::Same, "Same"})
APPBRIDGE_ENUM_DESCRIPTION(NoZero, {NoZero::One, "One"}, {NoZero::Two, "Two"})

namespace
{
using Names = std::vector<std::optional<std::string>>;

TEST(TEnumNames, NamesArrayMatchesMembersByValueOrder)
{
    // Position 0 renames B and position 2 renames A. The empty string leaves C its declared name,
    // and the fourth entry has no member to go to.
    const TEnumNames<Letter> table(Names{"x", "", "z", "ignored"});
    EXPECT_EQ(table.GetNames(), (std::vector<std::string>{"x", "C", "z"}));
    EXPECT_EQ(table.GetName(Letter::B), "x");
    EXPECT_EQ(table.GetName(Letter::C), "C");
    EXPECT_EQ(table.GetName(Letter::A), "z");
    EXPECT_EQ(table.GetValue("z"), Letter::A);
    EXPECT_EQ(table.GetValue("C"), Letter::C);

    // Missing entries and a short array keep the declared names.
    const TEnumNames<Letter> shortTable(Names{std::nullopt});
    EXPECT_EQ(shortTable.GetNames(), (std::vector<std::string>{"B", "C", "A"}));
}

TEST(TEnumNames, UnknownLookups)
{
    const TEnumNames<Letter> table(Names{});
    EXPECT_EQ(table.GetName(static_cast<Letter>(7)), "");
    EXPECT_EQ(table.GetValue("a"), Letter::B); // exact match only; unknown gives the value 0
    const TEnumNames<NoZero> noZero(Names{});
    EXPECT_EQ(static_cast<int>(noZero.GetValue("Three")), 0); // 0 although it is no member
    EXPECT_THROW(table.GetValue(std::optional<std::string>()), Platform::NullArgumentError);
}

TEST(TEnumNames, UnsignedOrderPutsNegativeValuesLast)
{
    // As an unsigned byte -1 is 255, so Minus sorts after Max (127) and takes the third name.
    const TEnumNames<Signed> table(Names{"zero", "max", "minus"});
    EXPECT_EQ(table.GetName(Signed::Minus), "minus");
    EXPECT_EQ(table.GetNames(), (std::vector<std::string>{"zero", "max", "minus"}));
}

TEST(TEnumNames, DictionaryOverridesByValue)
{
    // The key 9 matches no member, so its entry adds no name; looking that name up below falls
    // back to the value 0, which is B.
    const std::map<Letter, std::optional<std::string>> names{
        {Letter::A, "Apple"}, {Letter::C, ""}, {static_cast<Letter>(9), "NotAMember"}};
    const TEnumNames<Letter> table(names);
    EXPECT_EQ(table.GetNames(), (std::vector<std::string>{"B", "C", "Apple"}));
    EXPECT_EQ(table.GetValue("NotAMember"), Letter::B);
}

TEST(TEnumNames, DuplicateNamesAndMissingArgumentsAreRefused)
{
    EXPECT_THROW(TEnumNames<Letter>(Names{"C"}), Platform::ArgumentError); // B renamed to C's name
    EXPECT_THROW(TEnumNames<Aliased>(Names{}), Platform::ArgumentError);   // two members, one value
    EXPECT_THROW(TEnumNames<Letter>(static_cast<const Names*>(nullptr)), Platform::NullArgumentError);
    EXPECT_THROW(
        TEnumNames<Letter>(static_cast<const std::map<Letter, std::optional<std::string>>*>(nullptr)),
        Platform::NullArgumentError);
}
} // namespace
