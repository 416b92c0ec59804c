/*
 * Pins down the results of MathUtils: a seeded integer generator, packing integers into halves,
 * hash mixing, tolerant float comparison, in-place Min, Max, Clamp and Swap, modulo and shuffling.
 * Where the result is fixed, the tests compare with literal numbers or with the same arithmetic
 * repeated beside the call. The time seed and the shuffles vary from run to run, so their tests
 * check a time window, the preserved elements or the set of orders reached.
 */
#include "appbridge/Utils/MathUtils.h"

#include "appbridge/Platform/Log/CapturingLogSink.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

TEST(MathUtilsTest, QIntRandFromSeedZero)
{
    MathUtils::QIntRand generator(0);
    EXPECT_EQ(generator.R(1), 0);
    EXPECT_EQ(generator.Seed(), 0u); // a bound of 1 does not advance
    // The state becomes 0 * 196314165 + 907633515; shifted right by 9 it gives 1772721, which is
    // odd, so the remainder by 2 is 1.
    EXPECT_EQ(generator.R(2), 1);
    EXPECT_EQ(generator.Seed(), 907633515u);
    EXPECT_EQ(MathUtils::QIntRand(0).R(256), 177); // low 8 bits of 907633515 >> 9 = 1772721
}

TEST(MathUtilsTest, QIntRandDrawsFollowTheFloatBitPattern)
{
    MathUtils::QIntRand generator(12345);
    std::uint32_t state = 12345;
    for (int i = 0; i < 1000; ++i)
    {
        // The modulo applies before the addition, so the bound is at least 2. A bound of 1 would
        // leave the generator's seed in place while state moved on, and the two would part.
        const std::int32_t bound = 2 + i * 7919 % 100000;
        state = state * 196314165u + 907633515u;
        // The top 23 bits of the state fill the mantissa below the exponent of 1.0f, giving the
        // bit pattern of a float from 1 up to but not including 2. The draw is the remainder of
        // that pattern, not of the float's value.
        const std::uint32_t w = 0x3F800000u | (state >> 9);
        ASSERT_GE(w, 1065353216u);
        ASSERT_LE(w, 1073741823u);
        EXPECT_EQ(generator.R(bound), static_cast<std::int32_t>(w % static_cast<std::uint32_t>(bound)));
    }
    EXPECT_EQ(generator.Seed(), state);
}

TEST(MathUtilsTest, QIntRandTimeSeedIsTheMillisecondPartOfTheClock)
{
    // The seed lies between the clock's millisecond part read just before and just after
    // (modulo the wrap at 1000); a seed from the seconds would miss that window nearly always.
    const auto milliseconds = []
    {
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count() %
                                          1000);
    };
    for (int round = 0; round < 5; ++round)
    {
        const std::uint32_t before = milliseconds();
        const std::uint32_t seed = MathUtils::QIntRand().Seed();
        const std::uint32_t after = milliseconds();
        ASSERT_LT(seed, 1000u);
        // Both sides are distances from before, taken modulo 1000. With before 998, seed 1 and
        // after 3 they are 3 and 5, so the check also holds across the wrap.
        EXPECT_LE((seed + 1000 - before) % 1000, (after + 1000 - before) % 1000) << before << " " << after;
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
}

TEST(MathUtilsTest, QIntRandRefusesBoundsBelowOne)
{
    MathUtils::QIntRand generator(5);
    EXPECT_THROW(generator.R(0), Platform::ArgumentOutOfRangeError);
    EXPECT_THROW(generator.R(-3), Platform::ArgumentOutOfRangeError);
    // A refused bound must not use up a draw.
    EXPECT_EQ(generator.Seed(), 5u);
}

TEST(MathUtilsTest, Int32Packing)
{
    EXPECT_EQ(MathUtils::MakeInt32(101, 101), 6619237);
    EXPECT_EQ(MathUtils::MakeInt32(101, 101), 0x00650065);
    EXPECT_EQ(MathUtils::MakeInt32(438, 438), 28705206);
    EXPECT_EQ(MathUtils::HighInt32(6619237), 101);
    EXPECT_EQ(MathUtils::LowInt32(6619237), 101);
    // The low half is cut to its 16 bits, 65536 + 65535; sign-extending -1 would overwrite the
    // high half. LowInt32 reads those bits back as signed.
    EXPECT_EQ(MathUtils::MakeInt32(1, -1), 131071);
    EXPECT_EQ(MathUtils::LowInt32(131071), -1);
    EXPECT_EQ(MathUtils::HighInt32(131071), 1);
    EXPECT_EQ(MathUtils::MakeInt32(-1, 0), static_cast<std::int32_t>(0xFFFF0000u));
    EXPECT_EQ(MathUtils::HighInt32(MathUtils::MakeInt32(-200, 300)), -200);
}

TEST(MathUtilsTest, Int16AndInt64Packing)
{
    EXPECT_EQ(MathUtils::MakeInt16(0x12, 0x34), 0x1234);
    EXPECT_EQ(MathUtils::MakeInt16(0xFF, 0xFF), -1);
    EXPECT_EQ(MathUtils::HighInt16(0x1234), 0x12);
    EXPECT_EQ(MathUtils::LowInt16(0x1234), 0x34);
    // Bytes come back unsigned, from 0 to 255, unlike the signed halves of the 32-bit and 64-bit
    // forms.
    EXPECT_EQ(MathUtils::HighInt16(-1), 255);
    EXPECT_EQ(MathUtils::MakeInt64(1, -1), 0x1FFFFFFFFll);
    EXPECT_EQ(MathUtils::HighInt64(0x1FFFFFFFFll), 1);
    EXPECT_EQ(MathUtils::LowInt64(0x1FFFFFFFFll), -1);
    EXPECT_EQ(MathUtils::HighInt64(-1), -1);
    for (std::int64_t x : {0ll, -1ll, LLONG_MIN, LLONG_MAX, 0x123456789ABCDEFll, -0x80000000ll})
    {
        EXPECT_EQ(MathUtils::MakeInt64(MathUtils::HighInt64(x), MathUtils::LowInt64(x)), x);
    }
    // The step 257 is 0x0101, so each round changes both bytes, and 255 steps lead from SHRT_MIN
    // exactly to SHRT_MAX. The counter is an int so that the last increment can pass SHRT_MAX and
    // end the loop.
    for (int x = SHRT_MIN; x <= SHRT_MAX; x += 257)
    {
        const auto v = static_cast<std::int16_t>(x);
        EXPECT_EQ(MathUtils::MakeInt16(MathUtils::HighInt16(v), MathUtils::LowInt16(v)), v);
    }
}

TEST(MathUtilsTest, HashCombine)
{
    std::uint32_t hash = 0;
    MathUtils::HashCombine(hash, 0);
    EXPECT_EQ(hash, 0x9E3779B9u);
    hash = 0;
    MathUtils::HashCombine(hash, 1);
    // The sum 0x9E3779B1 + 0x9E3779B9 is 0x13C6EF36A, and the carry beyond 32 bits is dropped.
    EXPECT_EQ(hash, 0x3C6EF36Au);
    // Shifts use the old hash: 0x9E3779B9 ^ (5 * 0x9E3779B1 + 0x9E3779B9 + (h << 6) + (h >> 2)).
    hash = 0x9E3779B9u;
    MathUtils::HashCombine(hash, 5);
    const std::uint32_t h = 0x9E3779B9u;
    EXPECT_EQ(hash, h ^ (5u * 0x9E3779B1u + 0x9E3779B9u + (h << 6) + (h >> 2)));
}

// Both functions include their margin, so two values exactly Epsilon apart can be equal and lower
// at once. The boundary cases use 1.5 - 1.0 and a comparison with 0 because those differences are
// exact in float.
TEST(MathUtilsTest, IsEqualAndIsLower)
{
    EXPECT_EQ(MathUtils::Epsilon, 1e-6f);
    EXPECT_TRUE(MathUtils::IsEqual(1.0f, 1.0000005f));
    EXPECT_FALSE(MathUtils::IsEqual(1.0f, 1.00001f));
    EXPECT_TRUE(MathUtils::IsEqual(1.0f, 1.1f, 0.2f));
    // The tolerance itself counts as equal, and a tolerance of 0 is exact comparison.
    EXPECT_TRUE(MathUtils::IsEqual(1.0f, 1.5f, 0.5f));
    EXPECT_TRUE(MathUtils::IsEqual(2.0f, 2.0f, 0.0f));
    EXPECT_FALSE(MathUtils::IsEqual(2.0f, 2.0000002f, 0.0f));
    EXPECT_FALSE(MathUtils::IsEqual(NAN, NAN));
    EXPECT_FALSE(MathUtils::IsEqual(1.0f, NAN, 1.0f));

    EXPECT_FALSE(MathUtils::IsLower(1.0f, 1.0f));
    EXPECT_FALSE(MathUtils::IsLower(0.9999995f, 1.0f));
    EXPECT_TRUE(MathUtils::IsLower(0.99f, 1.0f));
    // Lower by exactly the margin counts as lower.
    EXPECT_TRUE(MathUtils::IsLower(-MathUtils::Epsilon, 0.0f));
    EXPECT_FALSE(MathUtils::IsLower(1.0f, 0.99f));
}

TEST(MathUtilsTest, IsEqualWithNegativePrecisionLogsOneErrorLine)
{
    Platform::ScopedLogCapture log;
    // The operands are identical, so the false result comes from the negative precision alone.
    EXPECT_FALSE(MathUtils::IsEqual(1.0f, 1.0f, -0.1f));
    ASSERT_EQ(log->Count(), 1u);
    EXPECT_EQ(log->Texts(Platform::LogLevel::Error),
              std::vector<std::string>{"MathUtil.IsEqual precision:-0.1 不能小于0"});
}

namespace
{
// A type whose comparison returns other values than -1, 0 and 1.
struct Wide
{
    int value;
    // The doubled difference is even, so it can never be 1 or -1: 5 against 1 gives 8, and 5
    // against 9 gives -8.
    std::int32_t CompareTo(const Wide& other) const { return (value - other.value) * 2; }
};
} // namespace

TEST(MathUtilsTest, MinMaxClampAndSwap)
{
    struct Case
    {
        int start, min, max, expected;
    };
    // With min above max, min wins. Capping first and raising second takes 100 in 10..0 to 0 and
    // then to 10; the opposite order would end at 0.
    for (const Case c : {Case{15, 0, 10, 10}, Case{-5, 0, 10, 0}, Case{5, 0, 10, 5}, Case{-100, 10, 0, 10},
                         Case{5, 10, 0, 10}, Case{100, 10, 0, 10}})
    {
        int value = c.start;
        MathUtils::Clamp(value, c.min, c.max);
        EXPECT_EQ(value, c.expected) << c.start << " in " << c.min << ".." << c.max;
    }

    int v = 7;
    MathUtils::Min(v, 3);
    EXPECT_EQ(v, 3);
    MathUtils::Max(v, 9);
    EXPECT_EQ(v, 9);
    std::string text = "m";
    MathUtils::Clamp(text, std::string("a"), std::string("c"));
    EXPECT_EQ(text, "c");

    // Only exactly 1 (Min) and exactly -1 (Max) replace the value.
    Wide w{5};
    MathUtils::Min(w, Wide{1});
    EXPECT_EQ(w.value, 5);
    MathUtils::Max(w, Wide{9});
    EXPECT_EQ(w.value, 5);

    // NaN sorts below every number, so Max lifts it and Min keeps it.
    float f = NAN;
    MathUtils::Min(f, 1.0f);
    EXPECT_TRUE(std::isnan(f));
    MathUtils::Max(f, 0.0f);
    EXPECT_EQ(f, 0.0f);

    std::string a = "first", b = "second";
    MathUtils::Swap(a, b);
    EXPECT_EQ(a, "second");
    EXPECT_EQ(b, "first");
}

TEST(MathUtilsTest, ModuloWithZeroAndNegativeDivisors)
{
    struct Case
    {
        std::int32_t a, m, expected;
    };
    // The result is never negative and the divisor's sign is ignored: -7 mod -3 is 2. A zero
    // divisor returns the dividend. The INT_MIN cases matter because its absolute value does not
    // fit in 32 bits and INT_MIN % -1 is undefined in C++.
    for (const Case c :
         {Case{-7, 3, 2}, Case{7, -3, 1}, Case{-7, -3, 2}, Case{5, 0, 5}, Case{7, 3, 1}, Case{INT_MIN, -1, 0},
          Case{INT_MIN, INT_MIN, 0}, Case{-1, INT_MIN, INT_MAX}, Case{INT_MIN, 3, 1}, Case{INT_MAX, -1, 0}})
    {
        EXPECT_EQ(MathUtils::PMod(c.a, c.m), c.expected) << c.a << " mod " << c.m;
    }
    // Unlike PMod, the remainder keeps the dividend's sign, so -7.5 by 2 leaves -1.5 and not 0.5.
    EXPECT_EQ(MathUtils::FMode(-7.5f, 2.0f), -1.5f);
    EXPECT_EQ(MathUtils::FMode(3.0f, 0.0f), 3.0f);
    EXPECT_EQ(MathUtils::FMode(7.5f, -2.0f), 1.5f);
}

TEST(MathUtilsTest, ShuffleListKeepsTheElements)
{
    std::vector<int> one{42};
    MathUtils::ShuffleList(one);
    EXPECT_EQ(one, std::vector<int>{42});
    std::vector<int> none;
    MathUtils::ShuffleList(none);
    EXPECT_TRUE(none.empty());

    std::vector<int> list(200);
    for (int i = 0; i < 200; ++i)
    {
        // Each value from 0 to 49 occurs four times, so the sorted comparison below also notices a
        // lost or doubled duplicate.
        list[i] = i % 50;
    }
    std::vector<int> shuffled = list;
    bool moved = false;
    // A shuffle may by chance return the original order, so a few attempts are allowed before the
    // test fails.
    for (int attempt = 0; attempt < 5 && !moved; ++attempt)
    {
        MathUtils::ShuffleList(shuffled);
        moved = shuffled != list;
    }
    EXPECT_TRUE(moved);
    std::sort(shuffled.begin(), shuffled.end());
    std::sort(list.begin(), list.end());
    EXPECT_EQ(shuffled, list);
}

TEST(MathUtilsTest, ShuffleListReachesEveryOrderOfThree)
{
    std::set<std::vector<int>> seen;
    // Three elements have 3! = 6 orders, and the loop stops once all have been seen. With a
    // uniform shuffle, missing one in 300 tries is practically impossible.
    for (int i = 0; i < 300 && seen.size() < 6; ++i)
    {
        std::vector<int> list{1, 2, 3};
        MathUtils::ShuffleList(list);
        seen.insert(list);
    }
    EXPECT_EQ(seen.size(), 6u);
}
