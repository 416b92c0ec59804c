// The loading front of the resident layer. This part holds the naming rule of the resource
// store and the asset file list: which list is in force (package or downloaded update), and
// the lookups by key that the loaders and the hot code make in it.
// Thread-safe: the list is published once by LoadAssetFileList (on a worker thread, with one
// atomic store) and only read afterwards, from any thread. A FileListInfo being built or
// decoded is used by one thread at a time.
#pragma once

#include "AppBridgeExport.h"

#include "Platform/Types.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace DataStream::Core
{
class IDataStream;
class IDataStreamReader;
class IDataStreamWriter;
} // namespace DataStream::Core

class APPBRIDGE_API LoadUtils
{
public:
    LoadUtils() = delete;

    // ---- Naming rule of the store ------------------------------------------------------------

    /// The store names every file by the hash of its path.
    static constexpr bool UseHashName = true;
    /// The extension of every stored file.
    static constexpr std::string_view AssetBundleExt = ".tt";

    // ---- Asset file list ---------------------------------------------------------------------

    /// The accepted container versions of the file list ("filelist.json").
    static constexpr std::int16_t AssetListMinVersion = 101;
    static constexpr std::int16_t AssetListMaxVersion = 101;

    /// A string array of the stored format: the array and each element may be missing.
    using StringArray = Platform::OptionalVector<Platform::OptionalString>;

    /// What the file list records for one stored resource.
    class APPBRIDGE_API AssetInfo
    {
    public:
        /// Size in bytes of the stored file, as the packer recorded it.
        std::int32_t FileSize = 0;
        /// MD5 digest of the stored file (16 bytes), or missing.
        Platform::OptionalBytes Md5;
        /// Paths of the asset bundles this resource depends on; missing when there are none.
        StringArray Dependencies;

        AssetInfo() = default;
        /// Reads the three fields from `ds`.
        explicit AssetInfo(DataStream::Core::IDataStreamReader& ds);
        /// The record's one routine for both directions.
        void Serialze(DataStream::Core::IDataStream& ds);
    };

    /// The index of the store: versions, the code files to load at start, and one AssetInfo
    /// per stored resource keyed by the unsigned string hash of its normalised path.
    class APPBRIDGE_API FileListInfo
    {
    public:
        Platform::OptionalString PackageVersion;
        std::int32_t ResourceVersion = 0;
        StringArray AOTMetaAssemblyNames;
        StringArray HotDllList;
        std::unordered_map<std::uint32_t, AssetInfo> AssetDict;

        /// Reads a whole file-list payload. A key that appears twice raises ArgumentError.
        void Load(DataStream::Core::IDataStreamReader& reader);
        /// Writes the payload that Load reads, entries in ascending key order (so that equal
        /// lists give equal bytes). For the packing tools; the resident layer only reads.
        void Save(DataStream::Core::IDataStreamWriter& writer) const;
    };

    /// Decodes the contents of one file-list file (an encoded file of version 101 with the
    /// default scrambler); null after one error line if it cannot be decoded.
    static std::unique_ptr<FileListInfo> LoadFileListFromBytes(Platform::ByteView data);
    /// The payload bytes that LoadFileListFromBytes decodes back into `list` (before encoding).
    static Platform::Bytes SaveFileListPayload(const FileListInfo& list);

    /// Loads the update's and the package's file lists, decides which one is in force,
    /// deletes an update older than the package and publishes the winner. Raises an error
    /// (and publishes nothing) when the package's list is missing or unreadable.
    static void LoadAssetFileList();
    /// Deletes the persistent copy of the store (the directory "files" under the data root).
    static void CleanupUpdateFolder();

    /// The entry under `hash`, or null (also while no list is loaded).
    static const AssetInfo* GetAssetInfo(std::uint32_t hash);
    /// The dependencies held by the list for `assetBundleName` (not a copy), or null when no
    /// list is loaded, there is no entry, or the entry has none.
    static const std::vector<Platform::OptionalString>* GetAllDependencies(std::uint32_t assetBundleName);

    /// The list in force; null before LoadAssetFileList has succeeded.
    static const FileListInfo* FileList() noexcept { return m_FileListInfo.load(std::memory_order_acquire); }
    static bool AssetIsInit() noexcept { return FileList() != nullptr; }
    /// The installed package's version. Raises NullReferenceError while no list is loaded.
    static const Platform::OptionalString& PackageVersion();
    /// The version of the resources in force. Raises NullReferenceError while no list is loaded.
    static std::int32_t ResourceVersion();

private:
    // Set once a list is in force and never freed, so that references into it stay valid
    // for the life of the process.
    static std::atomic<const FileListInfo*> m_FileListInfo;
};
