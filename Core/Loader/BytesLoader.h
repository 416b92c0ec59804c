// The loader of a resource's raw bytes. The resource path names a stored file (the hash of
// the lower-cased path, in the update copy if there, else in the package); a Sync load reads
// it at once on the main thread where the platform allows, every other load goes through the
// background reader and completes on a later frame. The result is the shared byte array.
// Threads: main thread only.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Loader/ILoader.h"
#include "appbridge/Platform/Types.h"

#include <memory>
#include <string>
#include <string_view>

class APPBRIDGE_API BytesLoader : public ILoader
{
public:
    BytesLoader() = default;

    /// The loader for `url` (lower-cased here, slash-separated by the registry); the init
    /// arguments are [loaderMode].
    static std::shared_ptr<BytesLoader> Load(std::string_view url, LoadUtils::LoaderMode loaderMode,
                                             LoadUtils::LoaderResultDelgate callback = {});

    /// The loaded content; null before completion, after a failure and once disposed.
    Platform::SharedBytes Bytes() const
    {
        return std::static_pointer_cast<const Platform::Bytes>(ResultObject());
    }
    LoadUtils::LoaderMode Mode() const noexcept { return m_LoaderMode; }
    /// The stored file's full path as the location test resolved it (the persistent root +
    /// "files/" + the hashed name, or "files/" + the hashed name in the package); empty before.
    /// Built from the URL and the copy it was found in, with the roots as they stand now.
    std::string FullUrl() const;

protected:
    void Init(std::uint32_t hash, const std::string& url, const LoaderArgs& args) override;

private:
    Platform::FrameTask CoLoad();
    void FinishWithBytes(Platform::SharedBytes bytes);

    // The copy of the store the full path points into. Kept instead of the path itself, which
    // is derived from the URL: a registered loader then holds one string, not two. Declared
    // first so that it sits in the base's tail padding.
    enum class StoredAt : std::uint8_t
    {
        Unresolved,
        PersistentCopy,
        InAppCopy,
    };
    StoredAt m_FullUrlIn = StoredAt::Unresolved;
    LoadUtils::LoaderMode m_LoaderMode = LoadUtils::LoaderMode::Async;
};
