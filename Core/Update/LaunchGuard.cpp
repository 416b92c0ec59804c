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
        state.Version = json.at("Version").get<std::int32_t>();
        state.FailedStarts = json.at("FailedStarts").get<std::int32_t>();
        state.Starting = json.at("Starting").get<bool>();
        if (json.contains("Discarded") && !json.at("Discarded").is_null())
            state.Discarded = json.at("Discarded").get<std::int32_t>();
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
            Save(state);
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
    {
        // Recorded first: should what follows be cut off, the next start discards it again.
        state.Discarded = std::max(state.Discarded.value_or(*version), *version);
        state.Starting = false;
        Save(state);
        // Back to the update that was in force before this one, when it is kept; else to the
        // package. Each step down goes to a lower version, so this can never loop.
        if (const std::optional<std::int32_t> previous = folders.RestorePrevious(*version))
        {
            LogUtils::Error("LaunchGuard -> discarding update version " + std::to_string(*version) +
                            "; starting on the update version before it, " + std::to_string(*previous));
            folders.RemoveWork();
            state.Version = *previous;
            state.FailedStarts = 0;
            state.Starting = true;
            Save(state);
            return Decision::RolledBack;
        }
        LogUtils::Error("LaunchGuard -> discarding update version " + std::to_string(*version) +
                        "; starting on the package version");
        LoadUtils::CleanupUpdateFolder();
        folders.RemovePrevious();
        folders.RemoveWork();
        state.Version = 0;
        state.FailedStarts = 0;
        Save(state);
        return Decision::RolledBack;
    }
    state.Starting = true;
    Save(state);
    LogUtils::Info("LaunchGuard -> starting update version " + std::to_string(*version));
    return Decision::Starting;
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
    Save(state);
    LogUtils::Info("LaunchGuard -> version " + std::to_string(state.Version) + " reached run-app");
}

bool LaunchGuard::IsRefused(std::int32_t offeredVersion) const
{
    const State state = Load();
    return state.Discarded && offeredVersion <= *state.Discarded;
}
