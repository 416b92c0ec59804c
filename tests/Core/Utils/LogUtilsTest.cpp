/*
 * Captures log output to check that Log and Info both write at Info level, Warning and Error at
 * their own, and that Assert neither throws nor logs.
 */
#include "appbridge/Utils/LogUtils.h"

#include "appbridge/Platform/Log/CapturingLogSink.h"

#include <gtest/gtest.h>

using namespace Platform;

TEST(LogUtils, EachLevelWritesTheTextUnchanged)
{
    ScopedLogCapture log;
    LogUtils::Log("x");
    LogUtils::Info("x");
    // The {0} must come out as typed, which shows that the text is not treated as a format string.
    LogUtils::Warning("AssetBundleLoader 加载失败 {0}");
    LogUtils::Error("");
    EXPECT_EQ(log->Entries(), (std::vector<LogEntry>{{LogLevel::Info, "x"},
                                                     {LogLevel::Info, "x"},
                                                     {LogLevel::Warning, "AssetBundleLoader 加载失败 {0}"},
                                                     {LogLevel::Error, ""}}));
}

TEST(LogUtils, AssertNeitherTestsNorLogs)
{
    ScopedLogCapture log;
    EXPECT_NO_THROW(LogUtils::Assert(false));
    EXPECT_NO_THROW(LogUtils::Assert(false, "reason"));
    EXPECT_EQ(log->Count(), 0u);
}
