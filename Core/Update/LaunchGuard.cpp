#include "appbridge/Update/LaunchGuard.h"

#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/AtomicFile.h"
#include "appbridge/Platform/Json.h"
#include "appbridge/Update/UpdateFolders.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LoadUtils.h"
#include "appbridge/Utils/LogUtils.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <limits>

namespace
{
// A whole number of the state from `lowest` to the largest 32-bit one; anything else (a
// fraction, a number out of range, another type) makes the state unreadable.
std::int32_t StoredInteger(const Platform::JsonValue& json, const char* key, std::int64_t lowest)
{
    const Platform::JsonValue& value = json.at(key);
    constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(highest) &&
        static_cast<std::int64_t>(value.get<std::uint64_t>()) >= lowest)
        return static_cast<std::int32_t>(value.get<std::uint64_t>());
    if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() >= lowest &&
        value.get<std::int64_t>() <= highest)
        return static_cast<std::int32_t>(value.get<std::int64_t>());
    throw Platform::FormatError(std::string("\"") + key + "\" is " + value.dump() +
                                ", not a whole number from " + std::to_string(lowest) + " to " +
                                std::to_string(highest));
}
} // namespace

std::atomic<bool> LaunchGuard::s_Enabled{false};
std::atomic<int> LaunchGuard::s_MaxFailedStarts{3};

void LaunchGuard::SetMaxFailedStarts(int starts)
{
    if (starts < 1)
        throw Platform::ArgumentOutOfRangeError("MaxFailedStarts must be at least 1.");
    s_MaxFailedStarts.store(starts, std::memory_order_relaxed);
}

LaunchGuard::LaunchGuard()
{
    const Platform::OptionalString root = AppBridge::ResourcePersistentPath();
    if (!root || root->empty())
        throw Platform::NullArgumentError(
            "The launch guard needs the resource roots (ResourcePersistentPath).");
    m_Root = UpdateFolders(*root).Root();
    m_StatePath = m_Root + "launch-guard.json";
}

LaunchGuard::State LaunchGuard::Load() const
{
    State state;
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(m_StatePath, ignored))
        return state;
    try
    {
        const auto json = Platform::JsonValue::parse(FileUtils::FileReadAllBytes(m_StatePath));
        state.Version = StoredInteger(json, "Version", std::numeric_limits<std::int32_t>::min());
        state.FailedStarts = StoredInteger(json, "FailedStarts", 0);
        state.Starting = json.at("Starting").get<bool>();
        if (json.contains("Discarded") && !json.at("Discarded").is_null())
            state.Discarded = StoredInteger(json, "Discarded", std::numeric_limits<std::int32_t>::min());
    }
    catch (const std::exception& error)
    {
        LogUtils::Warning(std::string("LaunchGuard -> unreadable state, starting afresh: ") + error.what());
        return State{};
    }
    return state;
}

void LaunchGuard::Save(const State& state) const
{
    Platform::JsonValue json = {
        {"Version", state.Version},
        {"FailedStarts", state.FailedStarts},
        {"Starting", state.Starting},
        {"Discarded", state.Discarded ? Platform::JsonValue(*state.Discarded) : Platform::JsonValue()}};
    const std::string text = json.dump(1);
    Platform::AtomicFile::Replace(m_StatePath, Platform::AsBytes(text));
}

bool LaunchGuard::TrySave(const State& state, std::string_view instead) const
{
    try
    {
        Save(state);
        return true;
    }
    catch (const std::exception& error)
    {
        // A full or failing disk must not stop the start: the state on disk stays as it was
        // (it is replaced whole or not at all).
        LogUtils::Warning("LaunchGuard -> cannot save its state (" + Platform::FullText(error) + "); " +
                          std::string(instead));
        return false;
    }
}

LaunchGuard::Decision LaunchGuard::BeforeFileList()
{
    // Where the data directory is the package's own, its list is the package's: there is no
    // update to discard, and discarding would delete the package's store.
    if (!Enabled() || AppBridge::IsUsePersistentPath())
        return Decision::NoUpdate;
    const UpdateFolders folders(m_Root);
    State state = Load();
    const std::optional<std::int32_t> version = UpdateFolders::ListVersion(folders.Files());
    if (!version)
    {
        if (state.Version != 0 || state.Starting)
        {
            state.Version = 0;
            state.FailedStarts = 0;
            state.Starting = false;
            TrySave(state, "the next start forgets the version it watched");
        }
        return Decision::NoUpdate;
    }
    if (state.Version != *version)
    {
        state.Version = *version;
        state.FailedStarts = 0;
    }
    else if (state.Starting)
    {
        // The last start of this version never reached run-app.
        ++state.FailedStarts;
        LogUtils::Warning("LaunchGuard -> version " + std::to_string(*version) + " failed to start " +
                          std::to_string(state.FailedStarts) + " time(s) in a row");
    }
    if (state.FailedStarts >= MaxFailedStarts())
        return Discard(folders, state, *version);
    state.Starting = true;
    if (!TrySave(state, "this start of update version " + std::to_string(*version) +
                            " is not counted and goes on unwatched"))
        return Decision::NotCounted;
    LogUtils::Info("LaunchGuard -> starting update version " + std::to_string(*version));
    return Decision::Starting;
}

LaunchGuard::Decision LaunchGuard::Discard(const UpdateFolders& folders, State state,
                                           std::int32_t version) const
{
    // Recorded first: should what follows be cut off, the next start discards it again. When
    // it cannot be recorded (a full disk), the version is discarded all the same, which frees
    // its space, and the record is tried again once that is done.
    state.Discarded = std::max(state.Discarded.value_or(version), version);
    state.Starting = false;
    const bool recorded =
        TrySave(state, "discarding update version " + std::to_string(version) + " before it is recorded");
    // Back to the update that was in force before this one, when it is kept; else to the
    // package. Each step down goes to a lower version, so this can never loop.
    std::optional<std::int32_t> previous;
    try
    {
        previous = folders.RestorePrevious(version);
    }
    catch (const std::exception& error)
    {
        LogUtils::Warning("LaunchGuard -> cannot put the previous update back in force (" +
                          Platform::FullText(error) + "); starting on the package version");
    }
    if (previous)
    {
        LogUtils::Error("LaunchGuard -> discarding update version " + std::to_string(version) +
                        "; starting on the update version before it, " + std::to_string(*previous));
        RemoveQuietly([&] { folders.RemoveWork(); }, "the work folder");
        state.Version = *previous;
        state.FailedStarts = 0;
        state.Starting = true;
        TrySave(state, "this first start of update version " + std::to_string(*previous) + " is not counted");
        return Decision::RolledBack;
    }
    LogUtils::Error("LaunchGuard -> discarding update version " + std::to_string(version) +
                    "; starting on the package version");
    // Raises when the update cannot be taken out of force: the start then fails with that
    // cause (a version it could not discard is no version to start either).
    LoadUtils::CleanupUpdateFolder();
    RemoveQuietly([&] { folders.RemovePrevious(); }, "the previous update");
    RemoveQuietly([&] { folders.RemoveWork(); }, "the work folder");
    state.Version = 0;
    state.FailedStarts = 0;
    TrySave(state, recorded ? "the discard itself is recorded"
                            : "the discard is not recorded: the version may be fetched again");
    return Decision::RolledBack;
}

void LaunchGuard::RemoveQuietly(const std::function<void()>& remove, std::string_view what)
{
    try
    {
        remove();
    }
    catch (const std::exception& error)
    {
        // What is left is never in force; a later switch or start removes it.
        LogUtils::Warning("LaunchGuard -> cannot remove " + std::string(what) + " (" +
                          Platform::FullText(error) + ")");
    }
}

void LaunchGuard::UpdateUnusable(std::string_view why)
{
    if (!Enabled() || AppBridge::IsUsePersistentPath())
        return;
    State state = Load();
    if (state.Version == 0)
        return;
    const std::int32_t version = state.Version;
    LogUtils::Error("LaunchGuard -> discarding update version " + std::to_string(version) + ": " +
                    std::string(why) + "; starting on the package version");
    state.Discarded = std::max(state.Discarded.value_or(version), version);
    state.Version = 0;
    state.FailedStarts = 0;
    state.Starting = false;
    TrySave(state, "the discard is not recorded: the version may be fetched again");
}

void LaunchGuard::ReachedRunApp()
{
    if (!Enabled())
        return;
    State state = Load();
    if (!state.Starting && state.FailedStarts == 0)
        return;
    state.Starting = false;
    state.FailedStarts = 0;
    if (TrySave(state, "the next start counts this one as failed"))
        LogUtils::Info("LaunchGuard -> version " + std::to_string(state.Version) + " reached run-app");
}

bool LaunchGuard::IsRefused(std::int32_t offeredVersion) const
{
    const State state = Load();
    // With Discarded at 12, versions 11 and 12 are refused and 13 is accepted; without a Discarded
    // value nothing is refused.
    return state.Discarded && offeredVersion <= *state.Discarded;
}
