// The launch guard's state file ("launch-guard.json") as found on disk, any bytes: it loads
// either as the missing state (unreadable) or as exactly the values it holds, which save and
// load back equal. A state holds integers in the range of its fields; a value out of that
// range, a fraction, a boolean or a string for a number, or a member missing, leaves the file
// unreadable: no number is converted into another. A fraction-free number written as a float
// (4.0, 1e2) may be taken or refused. Nothing escapes Load.
#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/Engine/Engine.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/Json.h"
#include "appbridge/Platform/Log/EngineLog.h"
#include "appbridge/Update/LaunchGuard.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
class SilentSink final : public Platform::ILogSink
{
public:
    void Write(Platform::LogLevel, std::string_view) override {}
};

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

/// A guard over a data directory of its own, with the bridge's roots set as at a start.
const LaunchGuard& Guard()
{
    static const std::unique_ptr<LaunchGuard> guard = []
    {
        Platform::EngineLog::SetSink(std::make_shared<SilentSink>());
        const fs::path base =
            fs::temp_directory_path() / ("appbridge-fuzz-guard-" + std::to_string(getpid()));
        Platform::ApplicationInfo info;
        info.Platform = Platform::RuntimePlatform::Android;
        info.StreamingAssetsPath = (base / "packaged").string();
        info.PersistentDataPath = (base / "data").string();
        info.TemporaryCachePath = (base / "cache").string();
        fs::create_directories(info.StreamingAssetsPath);
        fs::create_directories(info.PersistentDataPath);
        Platform::Application::SetInfo(info);
        AppBridge::SetStartSequenceEnabled(false);
        Platform::SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
        Platform::Engine::RunFrame();
        auto made = std::make_unique<LaunchGuard>();
        fs::create_directories(fs::path(made->StatePath()).parent_path());
        return made;
    }();
    return *guard;
}

/// How strictly a number is read: integers only, or also floats without a fraction.
enum class Numbers
{
    IntegersOnly,
    AlsoWholeFloats,
};

std::optional<std::int32_t> Int32Of(const Platform::JsonValue& value, Numbers numbers)
{
    constexpr auto low = std::numeric_limits<std::int32_t>::min(),
                   high = std::numeric_limits<std::int32_t>::max();
    if (value.is_number_unsigned())
    {
        const auto number = value.get<std::uint64_t>();
        return number <= static_cast<std::uint64_t>(high) ? std::optional(static_cast<std::int32_t>(number))
                                                          : std::nullopt;
    }
    if (value.is_number_integer())
    {
        const auto number = value.get<std::int64_t>();
        return number >= low && number <= high ? std::optional(static_cast<std::int32_t>(number))
                                               : std::nullopt;
    }
    if (value.is_number_float() && numbers == Numbers::AlsoWholeFloats)
    {
        const double number = value.get<double>();
        if (std::isfinite(number) && number == std::floor(number) && number >= low && number <= high)
            return static_cast<std::int32_t>(number);
    }
    return std::nullopt;
}

/// The state the document holds, read straight from it; none when it holds no state.
std::optional<LaunchGuard::State> StateOf(const Platform::JsonValue& doc, Numbers numbers)
{
    if (!doc.is_object() || !doc.contains("Version") || !doc.contains("FailedStarts") ||
        !doc.contains("Starting"))
        return std::nullopt;
    LaunchGuard::State state;
    const auto version = Int32Of(doc.at("Version"), numbers);
    const auto failed = Int32Of(doc.at("FailedStarts"), numbers);
    // A count of failed starts is never negative: the guard refuses such a state.
    if (!version || !failed || *failed < 0 || !doc.at("Starting").is_boolean())
        return std::nullopt;
    state.Version = *version;
    state.FailedStarts = *failed;
    state.Starting = doc.at("Starting").get<bool>();
    if (doc.contains("Discarded") && !doc.at("Discarded").is_null())
    {
        const auto discarded = Int32Of(doc.at("Discarded"), numbers);
        if (!discarded)
            return std::nullopt;
        state.Discarded = *discarded;
    }
    return state;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const LaunchGuard& guard = Guard();
    {
        std::ofstream out(guard.StatePath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const LaunchGuard::State loaded = guard.Load();

    const Platform::JsonValue doc =
        Platform::JsonValue::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    const std::optional<LaunchGuard::State> exact = StateOf(doc, Numbers::IntegersOnly);
    const std::optional<LaunchGuard::State> loose = StateOf(doc, Numbers::AlsoWholeFloats);
    if (exact)
    {
        if (loaded != *exact)
            Fail("a state file of valid values loads as other values");
    }
    else if (loaded != LaunchGuard::State{} && loaded != loose)
        Fail("an unreadable state file loads as a state other than the missing one");

    guard.Save(loaded);
    if (guard.Load() != loaded)
        Fail("a state does not load back equal after a save");
    return 0;
}
