#include "appbridge/Utils/MathUtils.h"

#include "appbridge/Platform/Format.h"
#include "appbridge/Utils/LogUtils.h"

#include <chrono>

MathUtils::QIntRand::QIntRand()
    : m_Seed(static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count() %
                                        1000))
{
}

std::int32_t MathUtils::QIntRand::R(std::int32_t bound)
{
    if (bound == 1)
    {
        return 0;
    }
    if (bound < 1)
    {
        // A modulo by zero or a negative bound has no meaningful draw.
        throw Platform::ArgumentOutOfRangeError(Platform::Format("QIntRand.R: bound {0} is below 1", bound));
    }
    m_Seed = Next(m_Seed);
    // w stays below 2^30, so the cast below cannot turn negative. From seed 0, R(10) steps to
    // 907633515, w is 1067125937 and the result 7.
    const std::uint32_t w = 0x3F800000u | (m_Seed >> 9);
    return static_cast<std::int32_t>(w % static_cast<std::uint32_t>(bound));
}

bool MathUtils::IsEqual(float f1, float f2, float precision)
{
    if (precision < 0.0f)
    {
        LogUtils::Error(Platform::Format("MathUtil.IsEqual precision:{0} 不能小于0", precision));
        return false;
    }
    const float difference = f1 - f2;
    // A NaN difference fails this test, so two equal infinities do not count as equal.
    return std::fabs(difference) <= precision;
}

bool MathUtils::IsLower(float f1, float f2)
{
    const float difference = f1 - f2;
    return difference <= -Epsilon;
}

float MathUtils::FMode(float a, float m)
{
    if (m == 0.0f)
    {
        return a;
    }
    return std::fmod(a, m);
}

std::int32_t MathUtils::PMod(std::int32_t a, std::int32_t m)
{
    if (m == 0)
    {
        return a;
    }
    // Widened, so that the smallest int divided by -1 and |smallest int| cannot overflow.
    const std::int64_t wideA = a;
    const std::int64_t wideM = m;
    const std::int64_t r = wideA % wideM;
    // For a = -7 and m = 3, r is -1 and the result 2.
    return static_cast<std::int32_t>(r < 0 ? r + (wideM < 0 ? -wideM : wideM) : r);
}
