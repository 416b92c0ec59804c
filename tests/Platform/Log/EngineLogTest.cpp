#include "appbridge/Platform/Log/EngineLog.h"

#include "appbridge/Platform/Log/CapturingLogSink.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace Platform;

TEST(EngineLogConcurrent, LinesFromManyThreadsArriveWholeWithTheirLevel)
{
    ScopedLogCapture log;
    std::vector<std::thread> threads;
    // Odd threads write warnings and even ones errors, so 2 x 200 = 400 of the 800 lines are
    // warnings.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [t]
            {
                for (int i = 0; i < 200; ++i)
                    EngineLog::Write(t % 2 ? LogLevel::Warning : LogLevel::Error,
                                     "thread " + std::to_string(t));
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(log->Count(), 800u);
    EXPECT_EQ(log->Texts(LogLevel::Warning).size(), 400u);
    for (const auto& entry : log->Entries())
        EXPECT_EQ(entry.Text.rfind("thread ", 0), 0u);
}

TEST(EngineLog, CaptureRestoresThePreviousSink)
{
    auto outer = std::make_shared<CapturingLogSink>();
    // SetSink returns the sink it replaces, which the last line puts back.
    auto before = EngineLog::SetSink(outer);
    {
        ScopedLogCapture inner;
        EngineLog::Info("inner");
        EXPECT_TRUE(inner->Contains(LogLevel::Info, "inner"));
    }
    EngineLog::Info("outer");
    EXPECT_EQ(outer->Entries(), (std::vector<LogEntry>{{LogLevel::Info, "outer"}}));
    EngineLog::SetSink(before);
}
