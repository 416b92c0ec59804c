/*
 * Turns command-line words into checked values and moves whole files between disk and memory for
 * the subcommands. Bad input is reported in two ways: the argument helpers return false or an
 * empty optional, while the file helpers throw IoError. The log sink at the end sends log lines to
 * stderr, so they don't mix with output on stdout.
 */
#include "Options.h"

#include "Platform/Errors.h"
#include "Platform/Log/EngineLog.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <memory>

namespace Inspect
{
bool SplitArguments(std::string_view command, Arguments args, const std::vector<std::string>& withValue,
                    std::vector<std::pair<std::string, std::string>>& options, std::vector<std::string>& positional)
{
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        // A lone "-" is positional, since an option needs at least one character after the dash.
        if (arg.size() > 1 && arg[0] == '-')
        {
            if (std::find(withValue.begin(), withValue.end(), arg) == withValue.end())
            {
                UsageError(command, "unknown option " + arg);
                return false;
            }
            if (i + 1 >= args.size())
            {
                UsageError(command, arg + " needs a value");
                return false;
            }
            // The next word is taken as the value whatever it looks like, so a negative number
            // such as "-5" works here, though the same word standing alone is rejected as an
            // unknown option.
            options.emplace_back(arg, args[++i]);
        }
        else
            positional.push_back(arg);
    }
    return true;
}

std::optional<std::int32_t> ParseSeed(const std::string& text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check rejects trailing characters, as in "12x", and from_chars itself fails on empty
    // text. The 64-bit value lets the range cover both signed and unsigned 32-bit spellings.
    if (error != std::errc() || end != text.data() + text.size() || value < INT32_MIN || value > UINT32_MAX)
        return std::nullopt;
    // Both spellings of one bit pattern give the same seed: "4294967295" and "-1" each become -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::optional<std::int16_t> ParseVersion(const std::string& text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < INT16_MIN || value > INT16_MAX)
        return std::nullopt;
    return static_cast<std::int16_t>(value);
}

Platform::Bytes ReadWholeFile(const std::string& path)
{
    // Opening at the end makes tellg give the file size, hence the seek back before reading.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw Platform::IoError("cannot open " + path);
    Platform::Bytes bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw Platform::IoError("cannot read " + path);
    return bytes;
}

void WriteWholeFile(const std::string& path, Platform::ByteView bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Flushing inside the check brings out errors on buffered data, which the stream's destructor
    // would swallow.
    if (!out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())) ||
        !out.flush())
        throw Platform::IoError("cannot write " + path);
}

namespace
{
class StandardErrorSink final : public Platform::ILogSink
{
public:
    void Write(Platform::LogLevel level, std::string_view text) override
    {
        // The precision bounds the print because a string_view need not end in a null character.
        std::fprintf(stderr, "[%s] %.*s\n", Platform::ToString(level), static_cast<int>(text.size()), text.data());
    }
};
} // namespace

void LogToStandardError()
{
    Platform::EngineLog::SetSink(std::make_shared<StandardErrorSink>());
}
} // namespace Inspect
