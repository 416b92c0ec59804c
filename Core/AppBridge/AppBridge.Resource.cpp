// The bridge's resource roots.
#include "appbridge/AppBridge/AppBridge.h"

#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/Text/CaseFold.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace
{
struct ResourceRoots
{
    Platform::OptionalString InApp;
    Platform::OptionalString Persistent;
    Platform::OptionalString Temporary;
    bool UsePersistent = false;
};

// Written on the main thread at the first-frame start (and again by InitResource), read
// from any thread; the lock keeps a reader from seeing a string half written.
std::mutex g_RootsLock;
ResourceRoots g_Roots;
// Raised after each write of the roots (release), read before a copy of them (acquire).
std::atomic<std::uint64_t> g_RootsVersion{0};

std::string WithSlashes(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}
} // namespace

Platform::OptionalString AppBridge::ResourceInAppPath()
{
    std::lock_guard lock(g_RootsLock);
    return g_Roots.InApp;
}

Platform::OptionalString AppBridge::ResourcePersistentPath()
{
    std::lock_guard lock(g_RootsLock);
    return g_Roots.Persistent;
}

Platform::OptionalString AppBridge::TemporaryPath()
{
    std::lock_guard lock(g_RootsLock);
    return g_Roots.Temporary;
}

bool AppBridge::IsUsePersistentPath() noexcept
{
    std::lock_guard lock(g_RootsLock);
    return g_Roots.UsePersistent;
}

std::uint64_t AppBridge::ResourceRootsVersion() noexcept
{
    return g_RootsVersion.load(std::memory_order_acquire);
}

void AppBridge::InitResource()
{
    InitResourcePath();
}

void AppBridge::InitResourcePath()
{
    const Platform::ApplicationInfo app = Platform::Application::Info();
    ResourceRoots roots;
    // The separator is appended unconditionally, before the backslashes are replaced.
    roots.InApp = WithSlashes(app.StreamingAssetsPath + "/");
    roots.Temporary = app.TemporaryCachePath;
    if (app.Platform == Platform::RuntimePlatform::Android ||
        app.Platform == Platform::RuntimePlatform::IPhonePlayer)
        roots.Persistent = WithSlashes(app.PersistentDataPath + "/");
    else
        roots.Persistent = roots.InApp;
    roots.UsePersistent = Platform::Text::EqualsOrdinalIgnoreCase(*roots.Persistent, *roots.InApp);

    {
        std::lock_guard lock(g_RootsLock);
        g_Roots = std::move(roots);
    }
    g_RootsVersion.fetch_add(1, std::memory_order_release);
}
