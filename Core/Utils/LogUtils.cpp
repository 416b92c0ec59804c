#include "appbridge/Utils/LogUtils.h"

#include "appbridge/Platform/Log/EngineLog.h"

void LogUtils::Log(std::string_view info)
{
    Platform::EngineLog::Write(Platform::LogLevel::Info, info);
}

void LogUtils::Info(std::string_view info)
{
    Platform::EngineLog::Write(Platform::LogLevel::Info, info);
}

void LogUtils::Warning(std::string_view info)
{
    Platform::EngineLog::Write(Platform::LogLevel::Warning, info);
}

void LogUtils::Error(std::string_view info)
{
    Platform::EngineLog::Write(Platform::LogLevel::Error, info);
}
