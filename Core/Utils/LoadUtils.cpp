// The asset file list: decoding one copy, deciding between the package and a downloaded
// update, and the lookups by key.

#include "Utils/LoadUtils.h"

#include "AppBridge/AppBridge.h"
#include "DataStream/DataStreamReader.h"
#include "DataStream/DataStreamWriter.h"
#include "Utils/AndroidUtils.h"
#include "Utils/FileUtils.h"
#include "Utils/LogUtils.h"
#include "Utils/MathUtils.h"
#include "Utils/StringHash.h"

#include "Platform/Errors.h"
#include "Platform/Format.h"
#include "Platform/IO/MemoryStream.h"
#include "Platform/IO/TextEncoding.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>

std::atomic<const LoadUtils::FileListInfo*> LoadUtils::m_FileListInfo{nullptr};

namespace
{
constexpr std::string_view kFileListPath = "filelist.json";

// Reserving for a count read from the data is capped, so that a corrupt count costs no more
// than the entries that are really there.
constexpr std::size_t kMaxReservedEntries = 1 << 16;

Platform::Bytes ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw Platform::IoError("Could not open the file '" + path + "'");
    const std::streamoff size = in.tellg();
    Platform::Bytes bytes(static_cast<std::size_t>(std::max<std::streamoff>(size, 0)));
    in.seekg(0);
    if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw Platform::IoError("Could not read the file '" + path + "'");
    return bytes;
}
} // namespace

// ---- AssetInfo ---------------------------------------------------------------------------------

LoadUtils::AssetInfo::AssetInfo(DataStream::Core::IDataStreamReader& ds)
{
    Serialze(ds);
}

void LoadUtils::AssetInfo::Serialze(DataStream::Core::IDataStream& ds)
{
    ds.Serialize7BitEncodedInt(FileSize);
    ds.SerializeElementArray(Md5);
    ds.SerializeStringArray(Dependencies, Platform::TextEncoding::UTF8());
}

// ---- FileListInfo ------------------------------------------------------------------------------

void LoadUtils::FileListInfo::Load(DataStream::Core::IDataStreamReader& reader)
{
    const auto& utf8 = Platform::TextEncoding::UTF8();
    reader.SerializeString(PackageVersion, utf8);
    reader.Serialize7BitEncodedInt(ResourceVersion);
    reader.SerializeStringArray(AOTMetaAssemblyNames, utf8);
    reader.SerializeStringArray(HotDllList, utf8);
    AssetDict = {};
    std::int32_t count = 0;
    reader.Serialize7BitEncodedInt(count);
    LogUtils::Info(Platform::Format("FileListInfo.Load -> AssetCount: {0}", count));
    if (count > 0)
        AssetDict.reserve(std::min<std::size_t>(static_cast<std::size_t>(count), kMaxReservedEntries));
    for (std::int32_t i = 0; i < count; ++i)
    {
        std::uint32_t key = 0;
        reader.SerializeUInt32(key);
        const auto [entry, added] = AssetDict.try_emplace(key);
        if (!added)
            throw Platform::ArgumentError(
                Platform::Format("An item with the same key has already been added. Key: {0}", key));
        entry->second.Serialze(reader);
    }
}

void LoadUtils::FileListInfo::Save(DataStream::Core::IDataStreamWriter& writer) const
{
    const auto& utf8 = Platform::TextEncoding::UTF8();
    auto packageVersion = PackageVersion;
    auto resourceVersion = ResourceVersion;
    auto aotNames = AOTMetaAssemblyNames;
    auto hotDlls = HotDllList;
    writer.SerializeString(packageVersion, utf8);
    writer.Serialize7BitEncodedInt(resourceVersion);
    writer.SerializeStringArray(aotNames, utf8);
    writer.SerializeStringArray(hotDlls, utf8);

    std::vector<std::uint32_t> keys;
    keys.reserve(AssetDict.size());
    for (const auto& entry : AssetDict)
        keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    if (keys.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw Platform::ArgumentOutOfRangeError("FileListInfo.Save: too many entries");
    auto count = static_cast<std::int32_t>(keys.size());
    writer.Serialize7BitEncodedInt(count);
    for (std::uint32_t key : keys)
    {
        writer.SerializeUInt32(key);
        AssetInfo copy = AssetDict.at(key);
        copy.Serialze(writer);
    }
}

// ---- Decoding one copy -------------------------------------------------------------------------

std::unique_ptr<LoadUtils::FileListInfo> LoadUtils::LoadFileListFromBytes(Platform::ByteView data)
{
    try
    {
        std::int32_t version = MathUtils::MakeInt32(AssetListMinVersion, AssetListMaxVersion);
        Platform::OptionalBytes payload = FileUtils::ReadDecodeFileBytes(data, version, nullptr);
        if (!payload.has_value())
            throw Platform::NullArgumentError("Value cannot be null. (Parameter 'buffer')");
        Platform::MemoryStream stream(std::move(*payload), false);
        DataStream::Core::DataStreamReader reader(stream);
        auto list = std::make_unique<FileListInfo>();
        list->Load(reader);
        stream.Close();
        return list;
    }
    catch (const std::exception& error)
    {
        LogUtils::Error(Platform::Format("LoadUtils.LoadAssetFileListDict error: {0}", Platform::FullText(error)));
        return nullptr;
    }
}

Platform::Bytes LoadUtils::SaveFileListPayload(const FileListInfo& list)
{
    Platform::MemoryStream stream;
    DataStream::Core::DataStreamWriter writer(stream);
    list.Save(writer);
    return stream.TakeBytes();
}

// ---- The list in force -------------------------------------------------------------------------

void LoadUtils::LoadAssetFileList()
{
    LogUtils::Info("LoadAssetFileList");
    const std::string name = StringHash::HashedFileName(kFileListPath);

    std::unique_ptr<FileListInfo> local;
    std::string persistentPath;
    if (!AppBridge::IsUsePersistentPath() && FileUtils::TryGetPersitentResourceUrl(name, persistentPath))
        local = LoadFileListFromBytes(ReadWholeFile(persistentPath));

    std::string inAppPath;
    if (!FileUtils::TryGetInAppResourceUrl(name, inAppPath))
    {
        LogUtils::Error("LoadAssetFileList inApp filelist missing");
        throw Platform::FileNotFoundError("LoadAssetFileList: the packaged file list '" + inAppPath + "' is missing");
    }
    const std::uint64_t length = AndroidUtils::AndroidAsset_GetFileLength(inAppPath);
    if (length > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        throw Platform::ArgumentOutOfRangeError("LoadAssetFileList: the packaged file list is too large (" +
                                                std::to_string(length) + " bytes)");
    Platform::Bytes bytes(static_cast<std::size_t>(length));
    AndroidUtils::AndroidAsset_Read(inAppPath, bytes, length);
    std::unique_ptr<FileListInfo> inApp = LoadFileListFromBytes(bytes);
    if (!inApp)
        throw Platform::FormatError("LoadAssetFileList: the packaged file list '" + inAppPath + "' cannot be decoded");

    std::unique_ptr<FileListInfo> result;
    if (local)
    {
        LogUtils::Info(Platform::Format("LoadAssetFileList inLocal PackageVersion:[{0}] ResourceVersion:[{1}]",
                                        inApp->PackageVersion.value_or(""), local->ResourceVersion));
        if (local->ResourceVersion < inApp->ResourceVersion)
        {
            // The package is newer than the downloaded update, whose files are now stale.
            CleanupUpdateFolder();
            result = std::move(inApp);
        }
        else
        {
            local->PackageVersion = inApp->PackageVersion;
            result = std::move(local);
        }
    }
    else
    {
        LogUtils::Info(Platform::Format("LoadAssetFileList inApp PackageVersion:[{0}] ResourceVersion:[{1}]",
                                        inApp->PackageVersion.value_or(""), inApp->ResourceVersion));
        result = std::move(inApp);
    }

    // Lists once published are kept (never freed) so that what readers hold stays valid.
    static std::mutex retainedLock;
    static auto* retained = new std::vector<std::unique_ptr<const FileListInfo>>();
    const FileListInfo* published = result.get();
    {
        std::lock_guard lock(retainedLock);
        retained->push_back(std::move(result));
    }
    m_FileListInfo.store(published, std::memory_order_release);
    LogUtils::Info("LoadAssetFileList finished");
}

void LoadUtils::CleanupUpdateFolder()
{
    LogUtils::Info("清空更新目录");
    std::string dir = AppBridge::ResourcePersistentPath().value_or(std::string());
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\')
        dir += '/';
    dir += "files";
    try
    {
        if (std::filesystem::is_directory(dir))
            std::filesystem::remove_all(dir);
    }
    catch (const std::filesystem::filesystem_error& error)
    {
        throw Platform::IoError(error.what());
    }
}

// ---- Lookups -----------------------------------------------------------------------------------

const LoadUtils::AssetInfo* LoadUtils::GetAssetInfo(std::uint32_t hash)
{
    const FileListInfo* list = FileList();
    if (list == nullptr)
        return nullptr;
    const auto found = list->AssetDict.find(hash);
    return found == list->AssetDict.end() ? nullptr : &found->second;
}

const std::vector<Platform::OptionalString>* LoadUtils::GetAllDependencies(std::uint32_t assetBundleName)
{
    const AssetInfo* info = GetAssetInfo(assetBundleName);
    return info == nullptr || !info->Dependencies.has_value() ? nullptr : &*info->Dependencies;
}

const Platform::OptionalString& LoadUtils::PackageVersion()
{
    const FileListInfo* list = FileList();
    if (list == nullptr)
        throw Platform::NullReferenceError("Object reference not set to an instance of an object. (m_FileListInfo)");
    return list->PackageVersion;
}

std::int32_t LoadUtils::ResourceVersion()
{
    const FileListInfo* list = FileList();
    if (list == nullptr)
        throw Platform::NullReferenceError("Object reference not set to an instance of an object. (m_FileListInfo)");
    return list->ResourceVersion;
}
