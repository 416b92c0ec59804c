/*
 * Sends the engine log to standard error through a sink that drops info lines unless verbose, a
 * value that AddVerboseFlag has the parse fill in and Use then copies into a new sink.
 */
#include "ToolLog.h"

#include "appbridge/Platform/Log/EngineLog.h"

#include <cstdio>
#include <memory>
#include <string>

namespace ToolLog
{
namespace
{
class StandardErrorSink final : public Platform::ILogSink
{
public:
    explicit StandardErrorSink(bool verbose) : m_Verbose(verbose) {}

    void Write(Platform::LogLevel level, std::string_view text) override
    {
        if (level == Platform::LogLevel::Info && !m_Verbose)
            return;
        // One write per line keeps it whole beside lines of other threads.
        std::string line = "[";
        line += Platform::ToString(level);
        line += "] ";
        line += text;
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
    }

private:
    // Fixed at construction, so Write can read it on several threads without a lock.
    const bool m_Verbose;
};
} // namespace

void AddVerboseFlag(CLI::App& app, bool& verbose)
{
    const std::string help = "also show the library's info lines on standard error";
    app.add_flag("--verbose", verbose, help);
    // Subcommands added after this call do not get the flag, so declare them first.
    for (CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        sub->add_flag("--verbose", verbose, help);
}

void Use(bool verbose)
{
    Platform::EngineLog::SetSink(std::make_shared<StandardErrorSink>(verbose));
}
} // namespace ToolLog
