// The asynchronous operations of asset bundles: creating a bundle from bytes and loading an
// asset out of one. Their work runs on the platform's pool; a frame task waits for them with
// `co_await request`, or code tests IsDone once per frame.
// Thread-safe: any thread may poll; the result is valid once IsDone() is true.
#pragma once

#include "appbridge/Platform/Engine/AsyncOperation.h"
#include "appbridge/Platform/Engine/Object.h"
#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Threading/ThreadPool.h"

#include <memory>

namespace Platform
{
class AssetBundle;

class APPBRIDGE_PLATFORM_API AssetBundleCreateRequest final : public AsyncOperation
{
public:
    bool IsDone() const override { return m_Task->IsCompleted(); }
    /// The bundle, or null when the data was refused. Null until done.
    std::shared_ptr<AssetBundle> Bundle() const { return IsDone() ? m_Bundle : nullptr; }

private:
    friend class AssetBundle;
    std::shared_ptr<AssetBundle> m_Bundle; // written by the work before the task completes
    std::shared_ptr<PoolTask> m_Task;
};

class APPBRIDGE_PLATFORM_API AssetBundleRequest final : public AsyncOperation
{
public:
    bool IsDone() const override { return !m_Task || m_Task->IsCompleted(); }
    /// The asset, or null when the bundle has none such. Null until done.
    std::shared_ptr<Object> Asset() const { return IsDone() ? m_Asset : nullptr; }

private:
    friend class AssetBundle;
    std::shared_ptr<Object> m_Asset;  // written by the work before the task completes
    std::shared_ptr<PoolTask> m_Task; // null when the request completed at once
};
} // namespace Platform
