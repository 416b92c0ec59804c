// Small numeric helpers for the resident layer and the hot code: the quick generator that
// derives scrambler key tables, packing of integers into halves (the encoded files' version
// ranges among them), hash mixing, tolerant float comparison, clamping of variables, modulo
// operations that accept a zero divisor, and an in-place shuffle.
// Thread-safe: everything is stateless except a QIntRand instance, which one thread at a time uses.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Errors.h"

#include <cmath>
#include <concepts>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

class APPBRIDGE_API MathUtils
{
public:
    MathUtils() = delete;

    /// Default tolerance of IsEqual and margin of IsLower (the single-precision 1e-6).
    static constexpr float Epsilon = 1e-6f;

    /// The linear congruential generator (multiplier 196314165, increment 907633515, modulo
    /// 2^32) whose draws are the binary32 pattern of a float in [1, 2) read as an integer.
    class APPBRIDGE_API QIntRand
    {
    public:
        explicit QIntRand(std::uint32_t seed) : m_Seed(seed) {}
        /// Seeded with the millisecond part (0 to 999) of the current local time.
        QIntRand();

        /// A value from 0 to bound - 1. A bound of 1 gives 0 without advancing; a bound below
        /// 1 raises ArgumentOutOfRangeError.
        std::int32_t R(std::int32_t bound);

        std::uint32_t Seed() const { return m_Seed; }

        /// One generator step from `state`.
        static constexpr std::uint32_t Next(std::uint32_t state) { return state * 196314165u + 907633515u; }

    private:
        std::uint32_t m_Seed;
    };

    // ---- Packing ------------------------------------------------------------------------

    /// `v1` in the high 16 bits, the 16 bits of `v2` in the low ones.
    static constexpr std::int32_t MakeInt32(std::int16_t v1, std::int16_t v2)
    {
        return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(v1)) << 16) |
                                         static_cast<std::uint16_t>(v2));
    }
    static constexpr std::int16_t HighInt32(std::int32_t v)
    {
        return static_cast<std::int16_t>(static_cast<std::uint32_t>(v) >> 16);
    }
    static constexpr std::int16_t LowInt32(std::int32_t v)
    {
        return static_cast<std::int16_t>(static_cast<std::uint32_t>(v) & 0xFFFFu);
    }

    static constexpr std::int16_t MakeInt16(std::uint8_t v1, std::uint8_t v2)
    {
        return static_cast<std::int16_t>((static_cast<std::uint16_t>(v1) << 8) | v2);
    }
    static constexpr std::uint8_t HighInt16(std::int16_t v)
    {
        return static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
    }
    static constexpr std::uint8_t LowInt16(std::int16_t v)
    {
        return static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xFFu);
    }

    static constexpr std::int64_t MakeInt64(std::int32_t v1, std::int32_t v2)
    {
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(v1)) << 32) |
                                         static_cast<std::uint32_t>(v2));
    }
    static constexpr std::int32_t HighInt64(std::int64_t v)
    {
        return static_cast<std::int32_t>(static_cast<std::uint64_t>(v) >> 32);
    }
    static constexpr std::int32_t LowInt64(std::int64_t v)
    {
        return static_cast<std::int32_t>(static_cast<std::uint64_t>(v) & 0xFFFFFFFFu);
    }

    // ---- Hashing and comparison ------------------------------------------------------------

    /// hash ^= comb * 0x9E3779B1 + 0x9E3779B9 + (hash << 6) + (hash >> 2), wrapping.
    static constexpr void HashCombine(std::uint32_t& hash, std::uint32_t comb)
    {
        hash ^= comb * 0x9E3779B1u + 0x9E3779B9u + (hash << 6) + (hash >> 2);
    }

    /// |f1 - f2| <= precision in single precision. A negative precision logs an error line
    /// and gives false.
    static bool IsEqual(float f1, float f2, float precision = Epsilon);
    /// Whether f1 lies below f2 by at least Epsilon.
    static bool IsLower(float f1, float f2);

    /// The three-way comparison Min, Max and Clamp use: a.CompareTo(b) where T has one,
    /// otherwise -1, 0 or 1 from the ordering of T (NaN sorts below every number, as the
    /// engine's float comparison does).
    template <class T> static std::int32_t CompareTo(const T& a, const T& b)
    {
        // clang-format 14 cannot lay out requires-expressions.
        // clang-format off
        if constexpr (requires { { a.CompareTo(b) } -> std::convertible_to<std::int32_t>; })
        // clang-format on
        {
            return static_cast<std::int32_t>(a.CompareTo(b));
        }
        else if constexpr (std::floating_point<T>)
        {
            if (a < b)
                return -1;
            if (a > b)
                return 1;
            if (a == b)
                return 0;
            return std::isnan(a) ? (std::isnan(b) ? 0 : -1) : 1;
        }
        else
        {
            return a < b ? -1 : (b < a ? 1 : 0);
        }
    }

    /// Replaces `value` by `min` when the comparison gives exactly 1.
    template <class T> static void Min(T& value, T min)
    {
        if (CompareTo(value, min) == 1)
        {
            value = std::move(min);
        }
    }
    /// Replaces `value` by `max` when the comparison gives exactly -1.
    template <class T> static void Max(T& value, T max)
    {
        if (CompareTo(value, max) == -1)
        {
            value = std::move(max);
        }
    }
    /// Min(value, max), then Max(value, min): with min above max the result is min.
    template <class T> static void Clamp(T& value, T min, T max)
    {
        Min(value, std::move(max));
        Max(value, std::move(min));
    }
    template <class T> static void Swap(T& a, T& b)
    {
        T aside = a;
        a = b;
        b = aside;
    }

    // ---- Modulo ---------------------------------------------------------------------------

    /// fmod(a, m) (sign of a); a itself for m = 0.
    static float FMode(float a, float m);
    /// The remainder of a / m made non-negative (0 to |m| - 1); a itself for m = 0.
    static std::int32_t PMod(std::int32_t a, std::int32_t m);

    /// Fisher-Yates from the end, with a freshly seeded generator on every call.
    template <class T> static void ShuffleList(std::vector<T>& list)
    {
        std::mt19937 generator(std::random_device{}());
        std::size_t n = list.size();
        while (n > 1)
        {
            const std::size_t k = std::uniform_int_distribution<std::size_t>(0, n - 1)(generator);
            T aside = std::move(list[k]);
            --n;
            list[k] = std::move(list[n]);
            list[n] = std::move(aside);
        }
    }
};
