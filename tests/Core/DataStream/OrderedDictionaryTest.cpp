/*
 * Pins down the contract of a dictionary that enumerates in insertion order, checking after each
 * change both the order of the keys and the value found under each key, since the two could drift
 * apart.
 */
#include "appbridge/DataStream/TOrderedDictionary.h"
#include "appbridge/Platform/Errors.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using DataStream::Core::TOrderedDictionary;

namespace
{
std::vector<std::string> Keys(const TOrderedDictionary<std::string, int>& dict)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : dict)
        keys.push_back(key);
    return keys;
}
} // namespace

TEST(OrderedDictionary, EnumeratesInInsertionOrderAndRefusesRepeatedKeys)
{
    TOrderedDictionary<std::string, int> dict;
    dict.Add("z", 1);
    dict.Add("a", 2);
    dict["m"] = 3;
    dict["z"] = 10; // assignment keeps the place
    EXPECT_EQ(Keys(dict), (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_EQ(dict.At("z"), 10);
    // Both refusals must leave the entry alone: "a" still maps to 2 below, not 5.
    EXPECT_THROW(dict.Add("a", 5), Platform::ArgumentError);
    EXPECT_FALSE(dict.TryAdd("a", 5));
    EXPECT_EQ(dict.At("a"), 2);
    EXPECT_THROW(dict.At("missing"), Platform::ArgumentError);
    int value = 0;
    EXPECT_FALSE(dict.TryGetValue("missing", value));
    EXPECT_TRUE(dict.TryGetValue("m", value));
    EXPECT_EQ(value, 3);
}

TEST(OrderedDictionary, RemoveKeepsTheOrderOfTheRestAndTheIndexRight)
{
    TOrderedDictionary<std::string, int> dict = {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
    EXPECT_TRUE(dict.Remove("b"));
    EXPECT_FALSE(dict.Remove("b"));
    EXPECT_EQ(Keys(dict), (std::vector<std::string>{"a", "c", "d"}));
    // Removing "b" moves "c" and "d" one place forward, so a lookup that still used the old
    // positions would fail here.
    EXPECT_EQ(dict.At("d"), 4);
    EXPECT_EQ(dict.At("c"), 3);
    // A removed key that is added again goes to the end, not back to second place.
    dict.Add("b", 5);
    EXPECT_EQ(Keys(dict), (std::vector<std::string>{"a", "c", "d", "b"}));
    EXPECT_EQ(dict.At("b"), 5);
    // Holds the same four pairs as dict, with only "a" and "c" swapped, so nothing but order can
    // make the two unequal.
    const TOrderedDictionary<std::string, int> reordered = {{"c", 3}, {"a", 1}, {"d", 4}, {"b", 5}};
    EXPECT_FALSE(dict == reordered); // same content, other order: other bytes on the wire
    dict.Clear();
    EXPECT_TRUE(dict.Empty());
    EXPECT_FALSE(dict.ContainsKey("a"));
}
