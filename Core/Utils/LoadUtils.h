// The loading front of the resident layer. It holds the naming rule of the resource store and
// the asset file list: which list is in force (package or downloaded update), and the lookups
// by key that the loaders and the hot code make in it. It also holds the loading half: bytes,
// assets, lists of assets and scenes through the loaders, and the ResourcePool that keeps
// loader references on a caller's behalf.
// Thread-safe: the list is published once by LoadAssetFileList (on a worker thread, with one
// atomic store) and only read afterwards, from any thread. A FileListInfo being built or
// decoded is used by one thread at a time. The loading half and pools: main thread only.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Engine/FrameTask.h"
#include "appbridge/Platform/Types.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace DataStream::Core
{
class IDataStream;
class IDataStreamReader;
class IDataStreamWriter;
} // namespace DataStream::Core

class ILoader;

namespace Platform
{
class Object;
class TypeInfo;
} // namespace Platform

class APPBRIDGE_API LoadUtils
{
public:
    LoadUtils() = delete;

    // ---- Loader vocabulary -------------------------------------------------------------------

    /// How a loader kind reads: on workers and later frames, or at once where the platform allows.
    enum class LoaderMode : std::int32_t
    {
        Async = 0,
        Sync = 1,
    };
    /// Called with the loader once it has completed (successfully or not). Main thread.
    using LoaderResultDelgate = std::function<void(const std::shared_ptr<ILoader>&)>;
    /// Called with the loader first when it is disposed. Main thread.
    using LoaderDisposeDelgate = std::function<void(const std::shared_ptr<ILoader>&)>;

    // ---- Loading: bytes, assets, lists of assets, scenes ------------------------------------

    /// Holds one loader reference per entry on behalf of its owner (a loader added twice holds
    /// two) and gives them all back in FreeAll or when destroyed. The UI kit's package kind
    /// derives from it, so a UI package holds what is loaded for it.
    /// Main thread only (destroyed there too).
    class APPBRIDGE_API ResourcePool
    {
    public:
        ResourcePool();
        /// Gives back what the pool still holds, as FreeAll does.
        virtual ~ResourcePool();
        ResourcePool(const ResourcePool&) = delete;
        ResourcePool& operator=(const ResourcePool&) = delete;

        /// Retains `loader` and lists it.
        void AddLoader(const std::shared_ptr<ILoader>& loader);
        /// Releases every listed loader in the order added, then empties the list.
        void FreeAll();
        /// The loaders held, in the order added.
        const std::vector<std::shared_ptr<ILoader>>& Loaders() const noexcept { return m_Loaders; }

    private:
        std::vector<std::shared_ptr<ILoader>> m_Loaders;
    };

    /// Callbacks of the loads: an asset (null for a failure), bytes (null for a failure), the
    /// assets of a list (a null slot for each failure), a scene load's success.
    using AssetCallback = std::function<void(const std::shared_ptr<Platform::Object>&)>;
    using BytesCallback = std::function<void(const Platform::SharedBytes&)>;
    using AssetListCallback = std::function<void(const std::vector<std::shared_ptr<Platform::Object>>&)>;
    using SceneCallback = std::function<void(bool)>;

    // Each load adds a successful loader to `pool` (one reference) before the result is
    // handed back; without a pool nobody holds the loader, which is collected on its own
    // schedule. The asynchronous forms keep the pool alive until they have completed.

    /// The bytes of `path`, read at once; null on failure, and also while the same path is
    /// still loading asynchronously.
    static Platform::SharedBytes LoadBytes(std::string_view path,
                                           const std::shared_ptr<ResourcePool>& pool = nullptr);
    /// The asset at `path` (of `forceType` or a type derived from it, when given), loaded at
    /// once; null on failure or while something it needs is still loading asynchronously.
    static std::shared_ptr<Platform::Object> LoadAsset(std::string_view path,
                                                       const std::shared_ptr<ResourcePool>& pool = nullptr,
                                                       const Platform::TypeInfo* forceType = nullptr);
    /// Loads the asset at `path` asynchronously and hands it (or null) to `callback`, at once
    /// when it is already loaded. Returns the asset loader, or null for an empty path (after
    /// calling `callback` with null).
    static std::shared_ptr<ILoader> LoadAssetAsync(std::string_view path, AssetCallback callback = {},
                                                   std::shared_ptr<ResourcePool> pool = nullptr,
                                                   const Platform::TypeInfo* forceType = nullptr);
    /// A frame task: loads the asset at `path` and hands it (or null) to `callback`, which is
    /// required.
    static Platform::FrameTask CoLoadAsset(std::string path, AssetCallback callback,
                                           std::shared_ptr<ResourcePool> pool = nullptr);
    /// A frame task: loads every path and, once all have completed, hands `callback` one slot
    /// per path, in order.
    static Platform::FrameTask CoLoadAssetList(std::vector<std::string> pathList,
                                               AssetListCallback callback = {},
                                               std::shared_ptr<ResourcePool> pool = nullptr);
    /// A frame task: loads the bytes of `path` and hands them (or null) to `callback`, which
    /// is required.
    static Platform::FrameTask CoLoadBytes(std::string path, BytesCallback callback,
                                           std::shared_ptr<ResourcePool> pool = nullptr);

    /// Loads the scene at `path` (".scene" appended when missing) asynchronously, replacing
    /// the loaded scenes or added to them, and reports its success to `callback` (false at
    /// once for an empty path). The callback is required for any other path; a missing one is
    /// skipped, as it would run inside the loader's completion.
    static void LoadSceneAsync(std::string_view path, SceneCallback callback, bool isAdditive = false);
    /// A frame task that ends when the scene loader of `path` has completed; it reports
    /// nothing. The path must not be empty.
    static Platform::FrameTask CoLoadScene(std::string path, bool isAdditive = false);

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

    /// The digest of a stored file: 16 bytes (MD5) kept in place; a list written by another
    /// packer may hold other lengths, which are kept too.
    using DigestBytes = Platform::OptionalSmallBytes<16>;
    /// The dependencies of an entry: usually missing, so held out of place.
    using DependencyArray = Platform::BoxedOptional<std::vector<Platform::OptionalString>>;

    /// What the file list records for one stored resource. A list holds one per stored file
    /// (often a hundred thousand), so the record is kept small: 32 bytes with nothing on the
    /// heap for an entry with a digest and no dependencies.
    class APPBRIDGE_API AssetInfo
    {
    public:
        /// Size in bytes of the stored file, as the packer recorded it.
        std::int32_t FileSize = 0;
        /// MD5 digest of the stored file (16 bytes), or missing.
        DigestBytes Md5;
        /// Paths of the asset bundles this resource depends on; missing when there are none.
        DependencyArray Dependencies;

        AssetInfo() = default;
        /// Reads the three fields from `ds`.
        explicit AssetInfo(DataStream::Core::IDataStreamReader& ds);
        /// The record's one routine for both directions.
        void Serialze(DataStream::Core::IDataStream& ds);

        bool operator==(const AssetInfo&) const = default;
    };

    /// The table of a file list: AssetInfo by 32-bit key, the entries in one array in
    /// insertion order. As long as the keys were added in ascending order (a list as the packer
    /// writes it), the table needs no hashed index: a small table says where each range of
    /// leading key bits starts and which key is its first (one or two ranges a key, filled in
    /// as keys are appended), so a lookup mostly reads one range alone, and otherwise the few
    /// entries of its range too. The first key added out of order, or the erasure of any entry
    /// but the last, builds an open-addressing index of 8-byte slots instead, which is kept
    /// from then on. Not thread-safe for writing; const use from any thread.
    class APPBRIDGE_API AssetDictionary
    {
    public:
        using Entry = std::pair<std::uint32_t, AssetInfo>;

        std::size_t size() const noexcept { return m_Entries.size(); }
        bool empty() const noexcept { return m_Entries.empty(); }
        void clear() noexcept;
        /// Makes room for `count` entries without further allocation.
        void reserve(std::size_t count);

        /// The entry for `key`, added with a default AssetInfo when there is none; whether
        /// it was added. The pointer stays valid until the next insertion or erasure.
        std::pair<AssetInfo*, bool> try_emplace(std::uint32_t key)
        {
            if (m_Slots.empty() && (m_Entries.empty() || key > m_Entries.back().first))
            {
                AppendInOrder(key);
                return {&m_Entries.back().second, true};
            }
            return TryEmplaceSlow(key);
        }
        /// Adds the entry unless `key` is present; whether it was added.
        bool emplace(std::uint32_t key, AssetInfo info);
        /// Removes the entry for `key` (the last entry takes its place in the order).
        bool erase(std::uint32_t key);

        const AssetInfo* find(std::uint32_t key) const noexcept
        {
            const std::uint32_t index = IndexOf(key);
            return index == kNone ? nullptr : &m_Entries[index].second;
        }
        AssetInfo* find(std::uint32_t key) noexcept
        {
            return const_cast<AssetInfo*>(static_cast<const AssetDictionary*>(this)->find(key));
        }
        bool contains(std::uint32_t key) const noexcept { return find(key) != nullptr; }
        /// Starts fetching the index slot of `key` into the cache ahead of an insertion.
        void Prefetch(std::uint32_t key) const noexcept
        {
            if (!m_Slots.empty())
                __builtin_prefetch(&m_Slots[(key * 0x9E3779B1u) >> m_Shift]);
        }
        /// The entry for `key`; ArgumentError when there is none.
        const AssetInfo& at(std::uint32_t key) const;
        AssetInfo& at(std::uint32_t key);

        /// The entries in insertion order.
        std::vector<Entry>::const_iterator begin() const noexcept { return m_Entries.begin(); }
        std::vector<Entry>::const_iterator end() const noexcept { return m_Entries.end(); }

        /// The same keys with equal entries, in whatever order.
        bool operator==(const AssetDictionary& other) const;

    private:
        static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
        // Up to this many ascending keys are searched without ranges.
        static constexpr std::size_t kKeysWithoutRanges = 8;

        void AppendInOrder(std::uint32_t key)
        {
            if (m_Entries.size() >= m_RangeLimit)
                GrowRanges(m_Entries.size() + 1); // before anything changes, as it may throw
            // The record is made in place: this runs once per entry of a list being loaded.
            m_Entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::tuple<>());
            // The new key is the first of its range and of every empty range before it.
            const auto index = static_cast<std::uint32_t>(m_Entries.size() - 1);
            const std::size_t range = RangeOf(key);
            while (m_RangesFilled <= range && !m_Ranges.empty())
                m_Ranges[m_RangesFilled++] = Range{index, key};
        }
        std::size_t RangeOf(std::uint32_t key) const noexcept
        {
            return static_cast<std::size_t>(static_cast<std::uint64_t>(key) >> m_RangeShift);
        }
        // Sizes the ranges for `entries` ascending keys and fills them from the entries.
        void GrowRanges(std::size_t entries);
        // After the last key was removed: the ranges past the new last key are open again.
        void TrimRangesToLastKey() noexcept;
        std::pair<AssetInfo*, bool> TryEmplaceSlow(std::uint32_t key);
        // The entry index of `key`, or kNone.
        std::uint32_t IndexOf(std::uint32_t key) const noexcept;
        // The slot that holds `key`, or the empty slot where it would go (slots present).
        std::uint32_t FindSlot(std::uint32_t key) const noexcept
        {
            const std::uint32_t mask = static_cast<std::uint32_t>(m_Slots.size() - 1);
            std::uint32_t slot = (key * 0x9E3779B1u) >> m_Shift;
            while (m_Slots[slot].Index != 0 && m_Slots[slot].Key != key)
                slot = (slot + 1) & mask;
            return slot;
        }
        // The slot count for `entries` entries (a power of two).
        static std::size_t SlotsFor(std::size_t entries);
        // Builds `slotCount` slots (a power of two) over every entry; from then on the table is
        // indexed and the ranges are dropped.
        void Rebuild(std::size_t slotCount);
        // Rebuild, when the table first needs its index.
        void BuildIndex();

        // The key is kept beside the index so that probing never touches the entries.
        struct Slot
        {
            std::uint32_t Key;
            std::uint32_t Index; // 0: empty; otherwise the entry's index + 1
        };

        // Where the keys whose leading bits (key >> m_RangeShift) are r or more begin: the index
        // of the first such entry, and its key (so that a lookup of the first key of a range,
        // the most common one, reads nothing else).
        struct Range
        {
            std::uint32_t Start;
            std::uint32_t FirstKey;
        };

        // In insertion order; without slots, that is ascending key order.
        std::vector<Entry> m_Entries;
        // Without slots: the ranges r < m_RangesFilled, which are those up to the last key's.
        // Empty (no ranges) for a handful of keys.
        std::vector<Range> m_Ranges;
        std::size_t m_RangesFilled = 0;
        int m_RangeShift = 32;
        // The entry count up to which the ranges stay as they are (then four keys a range on
        // average); a reserved table never reaches it.
        std::size_t m_RangeLimit = kKeysWithoutRanges;
        // With slots: the index; empty while the keys are in ascending order.
        std::vector<Slot> m_Slots;
        int m_Shift = 32;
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
        AssetDictionary AssetDict;

        bool operator==(const FileListInfo&) const = default;

        /// Reads a whole file-list payload. A key that appears twice raises ArgumentError.
        void Load(DataStream::Core::IDataStreamReader& reader);
        /// The order Save writes the entries in.
        enum class EntryOrder
        {
            AscendingKeys, ///< equal lists give equal bytes, and readers need no index
            Insertion,     ///< the order of AssetDict, as a packer of another make may write it
        };
        /// Writes the payload that Load reads. For the packing tools; the resident layer only
        /// reads.
        void Save(DataStream::Core::IDataStreamWriter& writer,
                  EntryOrder order = EntryOrder::AscendingKeys) const;
    };

    /// Decodes the contents of one file-list file (an encoded file of version 101 with the
    /// default scrambler); null after one error line if it cannot be decoded.
    static std::unique_ptr<FileListInfo> LoadFileListFromBytes(Platform::ByteView data);
    /// The payload bytes that LoadFileListFromBytes decodes back into `list` (before encoding).
    static Platform::Bytes
    SaveFileListPayload(const FileListInfo& list,
                        FileListInfo::EntryOrder order = FileListInfo::EntryOrder::AscendingKeys);

    /// Loads the update's and the package's file lists, decides which one is in force,
    /// deletes an update older than the package and publishes the winner. Raises an error
    /// (and publishes nothing) when the package's list is missing or unreadable, when the
    /// update's list cannot be read, when the update cannot be deleted, and (NullArgumentError,
    /// touching nothing) while the resource roots are not set.
    static void LoadAssetFileList();
    /// Deletes the persistent copy of the store (the directory "files" under the data root):
    /// renamed to "files.removed" in one step, then removed, so that a removal cut off
    /// half-way leaves no file of it in force. Raises NullArgumentError, touching nothing,
    /// while the resource roots are not set, and IoError when the directory cannot be deleted
    /// (once renamed, it is out of force all the same).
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
