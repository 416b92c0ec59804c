// What the update tests share: a static update folder served over real HTTP with the faults a
// network or a server brings (a connection dropped mid-file, no range support, wrong bytes),
// versions of a store built in memory, and a bridge whose writable data directory is apart
// from the package.
#pragma once

#include "Platform/Http/LocalHttpServer.h"
#include "Support/EngineFixture.h"
#include "Support/TestSupport.h"
#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/Codec/Md5.h"
#include "appbridge/Platform/Codec/ZstdPatch.h"
#include "appbridge/Platform/Engine/Scene.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/HotUpdate/CodeSigning.h"
#include "appbridge/Platform/Settings/TrustedCodeKeys.h"
#include "appbridge/Update/DeltaIndex.h"
#include "appbridge/Update/ResourceUpdate.h"
#include "appbridge/Update/UpdateSignature.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LoadUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace UpdateTests
{
namespace fs = std::filesystem;

inline const std::string kListName = StringHash::HashedFileName("filelist.json");
inline const std::string kSignatureName = kListName + std::string(UpdateSignature::kSignatureSuffix);
inline const std::string kIndexName = kListName + std::string(DeltaIndex::kSuffix);
inline const std::string kIndexSignatureName = kIndexName + std::string(UpdateSignature::kSignatureSuffix);

inline std::string StoredName(std::uint32_t key)
{
    return std::to_string(key) + ".tt";
}

/// Contents of `size` bytes that differ with `seed`.
inline std::string Content(std::size_t size, int seed)
{
    std::string text(size, '\0');
    std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(seed) * 7919u;
    for (auto& c : text)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return text;
}

/// A store version: key -> stored bytes.
struct Version
{
    std::int32_t Number = 1;
    std::map<std::uint32_t, std::string> Files;

    LoadUtils::FileListInfo List() const
    {
        LoadUtils::FileListInfo list;
        list.PackageVersion = std::string("1.0");
        list.ResourceVersion = Number;
        for (const auto& [key, bytes] : Files)
        {
            LoadUtils::AssetInfo info;
            info.FileSize = static_cast<std::int32_t>(bytes.size());
            const auto digest = Platform::Md5::Of(Platform::AsBytes(bytes));
            info.Md5 = LoadUtils::DigestBytes(digest);
            list.AssetDict.emplace(key, std::move(info));
        }
        return list;
    }
    Platform::Bytes ListFile() const
    {
        return FileUtils::EncodeFileContents(LoadUtils::AssetListMaxVersion,
                                             LoadUtils::SaveFileListPayload(List()));
    }
};

/// The update folder of `next` against `base`, as appbridge-pack --base lays it out, signed
/// with `privateKeyPem`.
inline std::map<std::string, std::string> UpdateFolder(const Version& base, const Version& next,
                                                       const std::string& privateKeyPem)
{
    std::map<std::string, std::string> folder;
    for (const auto& [key, bytes] : next.Files)
        if (auto old = base.Files.find(key); old == base.Files.end() || old->second != bytes)
            folder[StoredName(key)] = bytes;
    const Platform::Bytes list = next.ListFile();
    folder[kListName] = std::string(list.begin(), list.end());
    const Platform::Bytes signature = UpdateSignature::Sign(list, privateKeyPem);
    folder[kSignatureName] = std::string(signature.begin(), signature.end());
    return folder;
}

/// The same folder with binary deltas from `base` (for every changed file whose delta is
/// smaller, and the list), and the delta index signed with `privateKeyPem`, as appbridge-pack
/// writes them.
inline std::map<std::string, std::string> UpdateFolderWithDeltas(const Version& base, const Version& next,
                                                                 const std::string& privateKeyPem)
{
    std::map<std::string, std::string> folder = UpdateFolder(base, next, privateKeyPem);
    const auto digest = [](std::string_view bytes) { return Platform::Md5::Of(Platform::AsBytes(bytes)); };
    DeltaIndex index;
    index.Version = next.Number;
    const std::string& list = folder.at(kListName);
    index.ListSize = list.size();
    index.ListMd5 = digest(list);
    for (const auto& [key, bytes] : next.Files)
        if (auto old = base.Files.find(key); old != base.Files.end() && old->second != bytes)
        {
            const Platform::Bytes delta =
                Platform::ZstdPatch::Make(Platform::AsBytes(old->second), Platform::AsBytes(bytes), 19);
            if (delta.size() >= bytes.size())
                continue;
            DeltaIndex::FileDelta entry{digest(old->second), digest(bytes), bytes.size(), delta.size(),
                                        Platform::Md5::Of(delta)};
            folder[DeltaIndex::FileDeltaName(entry.From, entry.To)] = std::string(delta.begin(), delta.end());
            index.Files.push_back(entry);
        }
    const Platform::Bytes basePayload = LoadUtils::SaveFileListPayload(base.List());
    const Platform::Bytes listDelta =
        Platform::ZstdPatch::Make(basePayload, LoadUtils::SaveFileListPayload(next.List()), 19);
    index.Lists.push_back({Platform::Md5::Of(basePayload), listDelta.size(), Platform::Md5::Of(listDelta)});
    folder[DeltaIndex::ListDeltaName(kListName, index.Lists.back().FromPayload)] =
        std::string(listDelta.begin(), listDelta.end());
    const Platform::Bytes indexFile = index.Encode();
    folder[kIndexName] = std::string(indexFile.begin(), indexFile.end());
    const Platform::Bytes signature = UpdateSignature::Sign(indexFile, privateKeyPem);
    folder[kIndexSignatureName] = std::string(signature.begin(), signature.end());
    return folder;
}

/// Serves an update folder under /u/ with a strong ETag per file. Faults are set per file
/// name before a request comes.
class UpdateServer
{
public:
    explicit UpdateServer(std::map<std::string, std::string> files)
        : m_Files(std::move(files)), m_Server([this](httplib::Server& server) { Routes(server); })
    {
    }

    std::string BaseUrl() const { return m_Server.Url("/u/"); }
    void SetFiles(std::map<std::string, std::string> files)
    {
        std::lock_guard lock(m_Mutex);
        m_Files = std::move(files);
    }

    /// Off: every answer is the whole file (200), whatever Range asks.
    std::atomic<bool> Ranges{true};
    /// Whole-file answers pause this long in the middle (so a client can be stopped there).
    std::atomic<int> PauseMs{0};
    /// The most file answers that were being sent at one time.
    std::atomic<int> MostAtOnce{0};

    /// The next `times` answers of `name` break off after `bytes` body bytes.
    void DropAfter(const std::string& name, std::size_t bytes, int times = 1)
    {
        std::lock_guard lock(m_Mutex);
        m_Drops[name] = {bytes, times};
    }
    /// Answers of `name` carry these bytes instead (the ETag stays the true file's).
    void Corrupt(const std::string& name, std::string bytes)
    {
        std::lock_guard lock(m_Mutex);
        m_Corrupt[name] = std::move(bytes);
    }

    /// The bytes served as `name`.
    std::string File(const std::string& name) const
    {
        std::lock_guard lock(m_Mutex);
        return m_Files.at(name);
    }

    int Requests(const std::string& name) const
    {
        std::lock_guard lock(m_Mutex);
        auto found = m_Requests.find(name);
        return found == m_Requests.end() ? 0 : found->second;
    }
    /// The Range and If-Range headers of the requests of `name`, "" where none was sent.
    std::vector<std::pair<std::string, std::string>> RangeRequests(const std::string& name) const
    {
        std::lock_guard lock(m_Mutex);
        auto found = m_Ranges.find(name);
        return found == m_Ranges.end() ? std::vector<std::pair<std::string, std::string>>{} : found->second;
    }
    static std::string ETagOf(const std::string& bytes)
    {
        return "\"" + FileUtils::Md5Bytes(Platform::AsBytes(bytes)) + "\"";
    }

private:
    void Routes(httplib::Server& server)
    {
        server.Get(
            "/u/(.*)",
            [this](const httplib::Request& request, httplib::Response& response)
            {
                const std::string name = request.matches[1];
                std::string body, etag;
                std::size_t dropAfter = std::string::npos;
                {
                    std::lock_guard lock(m_Mutex);
                    ++m_Requests[name];
                    m_Ranges[name].emplace_back(request.get_header_value("Range"),
                                                request.get_header_value("If-Range"));
                    auto found = m_Files.find(name);
                    if (found == m_Files.end())
                    {
                        response.status = 404;
                        return;
                    }
                    etag = ETagOf(found->second);
                    body = found->second;
                    if (auto bad = m_Corrupt.find(name); bad != m_Corrupt.end())
                        body = bad->second;
                    if (auto drop = m_Drops.find(name); drop != m_Drops.end() && drop->second.second > 0)
                    {
                        dropAfter = drop->second.first;
                        --drop->second.second;
                    }
                }
                response.set_header("ETag", etag);
                const int atOnce = ++m_AtOnce;
                for (int most = MostAtOnce; atOnce > most && !MostAtOnce.compare_exchange_weak(most, atOnce);)
                {
                }
                // An answer stops counting before its last bytes go out: the client may start
                // its next request as soon as they arrive, before this thread is done.
                auto counted = std::make_shared<std::atomic<bool>>(true);
                auto endCount = [this, counted]
                {
                    if (counted->exchange(false))
                        --m_AtOnce;
                };
                auto answered = [endCount](bool) { endCount(); };
                const bool ranged =
                    Ranges && request.has_header("Range") &&
                    (!request.has_header("If-Range") || request.get_header_value("If-Range") == etag);
                auto shared = std::make_shared<std::string>(std::move(body));
                if (ranged)
                {
                    // The library cuts the asked range out of this provider's answer.
                    response.set_content_provider(
                        shared->size(), "application/octet-stream",
                        [shared, dropAfter, endCount](std::size_t offset, std::size_t length,
                                                      httplib::DataSink& sink)
                        {
                            const std::size_t end = std::min(offset + length, dropAfter);
                            if (end == shared->size())
                                endCount();
                            if (end > offset)
                                sink.write(shared->data() + offset, end - offset);
                            return end == offset + length;
                        },
                        answered);
                    return;
                }
                // The whole file, whatever was asked.
                response.status = 200;
                const int pause = PauseMs;
                response.set_chunked_content_provider(
                    "application/octet-stream",
                    [shared, dropAfter, pause, endCount, half = shared->size() / 2](std::size_t offset,
                                                                                    httplib::DataSink& sink)
                    {
                        const std::size_t end = std::min(shared->size(), dropAfter);
                        if (pause > 0 && offset == half)
                            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                        const std::size_t stop = pause > 0 && offset < half ? std::min(end, half) : end;
                        if (stop == shared->size())
                            endCount();
                        if (offset < stop)
                            sink.write(shared->data() + offset, stop - offset);
                        if (stop < end)
                            return true; // the rest after the pause
                        if (end < shared->size())
                            return false;
                        sink.done();
                        return true;
                    },
                    answered);
            });
    }

    std::atomic<int> m_AtOnce{0};
    mutable std::mutex m_Mutex;
    std::map<std::string, std::string> m_Files;
    std::map<std::string, std::pair<std::size_t, int>> m_Drops;
    std::map<std::string, std::string> m_Corrupt;
    std::map<std::string, int> m_Requests;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> m_Ranges;
    TestSupport::LocalHttpServer m_Server;
};

using TestSupport::SetPackagedAssetRoot;

/// A bridge on an Android host (or `platform`): the package in `packaged`, the writable data
/// directory `data` (whose "files" holds the update in force), a trusted signing key.
class UpdateFixture : public TestSupport::EngineFixture
{
protected:
    explicit UpdateFixture(Platform::RuntimePlatform platform = Platform::RuntimePlatform::Android)
        : m_Saved(Platform::Application::Info())
    {
        FileUtils::Initialize();
        Platform::ApplicationInfo info;
        info.Platform = platform;
        info.StreamingAssetsPath = packaged.string();
        info.PersistentDataPath = data.string();
        info.TemporaryCachePath = (base / "cache").string();
        Platform::Application::SetInfo(info);
        fs::create_directories(packaged);
        fs::create_directories(data);
        SetPackagedAssetRoot(packaged.string());
        bridge = Platform::SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
        Frame();
        host = Platform::SceneObject::Create("Host")->AddComponent<TestSupport::TaskHost>();
        Platform::TrustedCodeKeys::SetKeys({keys.PublicKey});
    }
    ~UpdateFixture() override
    {
        Platform::TrustedCodeKeys::ResetToDefaults();
        Platform::Application::SetInfo(m_Saved);
        SetPackagedAssetRoot("");
    }

    /// Puts `version` in force as the update in the data directory.
    void InForce(const Version& version)
    {
        for (const auto& [key, bytes] : version.Files)
            TestSupport::WriteText(data / "files" / StoredName(key), bytes);
        TestSupport::WriteBytes(data / "files" / kListName, version.ListFile());
    }

    /// Runs the update of the list in force `from` at `url` until it ends.
    ResourceUpdate::Result Update(const Version& from, const std::string& url,
                                  std::function<void(ResourceUpdate::Options&)> adjust = {})
    {
        const LoadUtils::FileListInfo inForce = from.List();
        ResourceUpdate::Options options;
        options.BaseUrl = url;
        options.InForce = &inForce;
        options.Reboot = false;
        options.Parallel = 4;
        options.OnProgress = [this](const ResourceUpdate::Progress& p) { progress.push_back(p); };
        if (adjust)
            adjust(options);
        std::optional<ResourceUpdate::Result> result;
        host->StartTask(
            ResourceUpdate::CoUpdate(options, [&](const ResourceUpdate::Result& r) { result = r; }));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!result && std::chrono::steady_clock::now() < deadline)
        {
            Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(result.has_value()) << "the update did not end";
        return result.value_or(ResourceUpdate::Result{});
    }

    /// The version "files" holds: its list's number, after checking that every file the list
    /// names there has the list's size and digest (no file of another version).
    std::int32_t VersionOnDisk() const
    {
        const fs::path files = data / "files";
        if (!fs::exists(files / kListName))
            return 0;
        const auto list = LoadUtils::LoadFileListFromBytes(TestSupport::ReadBytes(files / kListName));
        EXPECT_NE(list, nullptr);
        if (!list)
            return -1;
        for (const auto& entry : fs::directory_iterator(files))
        {
            const std::string name = entry.path().filename().string();
            if (name == kListName || name == kSignatureName)
                continue;
            const auto key = static_cast<std::uint32_t>(std::stoul(name));
            const LoadUtils::AssetInfo* info = list->AssetDict.find(key);
            EXPECT_NE(info, nullptr) << name << " is not named by version " << list->ResourceVersion;
            if (!info)
                return -1;
            const auto bytes = TestSupport::ReadBytes(entry.path());
            EXPECT_EQ(static_cast<std::int32_t>(bytes.size()), info->FileSize) << name;
            const auto digest = Platform::Md5::Of(bytes);
            EXPECT_EQ(LoadUtils::DigestBytes(digest), info->Md5) << name << " belongs to another version";
        }
        return list->ResourceVersion;
    }

    /// One start of the app, as after a relaunch: the bridge is replaced by a new one that
    /// runs the start sequence. Whether the start reached run-app.
    bool StartApp()
    {
        if (bridge)
        {
            Platform::Scene::Main().Destroy(bridge->GetSceneObject());
            Frame();
        }
        AppBridge::SetStartSequenceEnabled(true);
        bridge = Platform::SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
        bool ranApp = false;
        bridge->OnRunApp = [&] { ranApp = true; };
        RunFramesUntil(
            [&] {
                return ranApp ||
                       Log->ContainsSubstring(Platform::LogLevel::Error, "Frame task ended by a fault");
            });
        bridge->OnRunApp = nullptr;
        AppBridge::SetStartSequenceEnabled(false);
        return ranApp;
    }

    /// The child process of a kill test works in its parent's folders.
    static constexpr const char* kRootVariable = "APPBRIDGE_UPDATE_TEST_ROOT";

    TestSupport::TempDir scratch;
    fs::path base = std::getenv(kRootVariable) ? fs::path(std::getenv(kRootVariable)) : scratch.Path();
    fs::path packaged = base / "StreamingAssets";
    fs::path data = base / "data";
    Platform::CodeSigning::KeyPair keys = Platform::CodeSigning::GenerateKeyPair();
    std::shared_ptr<AppBridge> bridge;
    std::shared_ptr<TestSupport::TaskHost> host;
    std::vector<ResourceUpdate::Progress> progress;

private:
    Platform::ApplicationInfo m_Saved;
};
} // namespace UpdateTests
