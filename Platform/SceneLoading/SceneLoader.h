// The engine's scene loader: builds a scene, by name, out of the loaded bundles that hold
// scenes. Single mode first destroys every scene object that is not persistent; additive
// mode adds the scene's objects to those already there. A name that no loaded bundle holds
// is logged as an error and the load ends at once without a scene (an asynchronous load
// completes; nothing ever waits for it).
// Main thread only (the operations may be polled from any thread).
#pragma once

#include "appbridge/Platform/Engine/AsyncOperation.h"
#include "appbridge/Platform/Engine/FrameTask.h"
#include "appbridge/Platform/Export.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace Platform
{
class AssetBundleRequest;
class SceneAsset;

enum class LoadSceneMode
{
    Single,
    Additive,
};

/// An asynchronous scene load: done once the scene's objects are built (or the load failed).
class APPBRIDGE_PLATFORM_API SceneLoadOperation final : public AsyncOperation
{
public:
    bool IsDone() const override { return m_Done.load(std::memory_order_acquire); }
    /// Whether the scene was built; false until done.
    bool Succeeded() const noexcept { return IsDone() && m_Succeeded; }

private:
    friend class SceneLoader;
    void Finish(bool succeeded) noexcept
    {
        m_Succeeded = succeeded;
        m_Done.store(true, std::memory_order_release);
    }
    bool m_Succeeded = false;
    std::atomic<bool> m_Done{false};
};

class APPBRIDGE_PLATFORM_API SceneLoader
{
public:
    SceneLoader() = delete;

    /// Loads the scene at once. Returns whether it was built.
    static bool LoadScene(std::string_view name, LoadSceneMode mode);
    /// Decodes the scene on a worker thread and builds it in the task phase of a later frame.
    static std::shared_ptr<SceneLoadOperation> LoadSceneAsync(std::string_view name, LoadSceneMode mode);

private:
    static bool Build(const SceneAsset* scene, std::string_view name, LoadSceneMode mode);
    static FrameTask FinishAsync(std::shared_ptr<AssetBundleRequest> request,
                                 std::shared_ptr<SceneLoadOperation> operation, std::string name,
                                 LoadSceneMode mode);
};
} // namespace Platform
