// The asset file list: decoding one copy, deciding between the package and a downloaded
// update, and the lookups by key.

#include "appbridge/Utils/LoadUtils.h"

#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/DataStream/DataStreamReader.h"
#include "appbridge/DataStream/DataStreamWriter.h"
#include "appbridge/DataStream/SevenBitInt.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Format.h"
#include "appbridge/Platform/IO/FileOps.h"
#include "appbridge/Platform/IO/MemoryStream.h"
#include "appbridge/Platform/IO/TextEncoding.h"
#include "appbridge/Utils/AndroidUtils.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LogUtils.h"
#include "appbridge/Utils/MathUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>

std::atomic<const LoadUtils::FileListInfo*> LoadUtils::m_FileListInfo{nullptr};

namespace
{
constexpr std::string_view kFileListPath = "filelist.json";

// The smallest entry: a 4-byte key and three one-byte counts (size 0, no digest, no
// dependencies). Room is reserved for a count read from the data only as far as the bytes
// left could hold entries, so that a corrupt count costs no more than the data behind it.
constexpr std::size_t kMinEntryBytes = 7;
// Without a known length (a reader over some other stream) the reservation is capped.
constexpr std::size_t kMaxReservedEntriesUnknownLength = 1 << 16;

// Reads a file-list payload from `reader`. `memory`, when not null, is the memory stream that
// `reader` reads in little-endian order; the common entries are then decoded from its bytes.
void LoadPayload(LoadUtils::FileListInfo& list, DataStream::Core::IDataStreamReader& reader,
                 Platform::MemoryStream* memory, std::size_t maxEntries);

// The writable data root. Until the bridge has set the roots there is none, and the store's
// paths would fall back to the working directory: nothing there is read or deleted as if it
// were the downloaded update.
std::string PersistentRoot(std::string_view operation)
{
    Platform::OptionalString root = AppBridge::ResourcePersistentPath();
    if (!root.has_value() || root->empty())
        throw Platform::NullArgumentError(
            std::string(operation) +
            ": the resource roots are not set. Value cannot be null. (Parameter 'path1')");
    return std::move(*root);
}

Platform::Bytes ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw Platform::IoError("Could not open the file '" + path + "'");
    const std::streamoff size = in.tellg();
    Platform::Bytes bytes(static_cast<std::size_t>(std::max<std::streamoff>(size, 0)));
    in.seekg(0);
    if (!bytes.empty() &&
        !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw Platform::IoError("Could not read the file '" + path + "'");
    return bytes;
}
} // namespace

// ---- AssetInfo ---------------------------------------------------------------------------------

// A list holds one record per stored file; what each costs is what a large list costs.
static_assert(sizeof(LoadUtils::AssetInfo) <= 32,
              "an entry with a digest and no dependencies stays within 32 bytes");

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
    LoadPayload(*this, reader, nullptr, kMaxReservedEntriesUnknownLength);
}

namespace
{
[[noreturn]] void ThrowDuplicateKey(std::uint32_t key)
{
    throw Platform::ArgumentError(
        Platform::Format("An item with the same key has already been added. Key: {0}", key));
}

// One entry through the data stream: the key, then the record's own routine.
void ReadEntry(DataStream::Core::IDataStreamReader& reader, LoadUtils::AssetDictionary& dictionary)
{
    std::uint32_t key = 0;
    reader.SerializeUInt32(key);
    // The entry is read before it is inserted, so that the index slot (a likely cache miss in
    // a large list) is fetched while the entry's bytes are decoded.
    dictionary.Prefetch(key);
    LoadUtils::AssetInfo info(reader);
    if (!dictionary.emplace(key, std::move(info)))
        ThrowDuplicateKey(key);
}

// An entry of the common shape: a key, a size, a digest that fits in place, no dependencies.
struct CommonEntry
{
    std::uint32_t Key;
    std::int32_t FileSize;
    std::size_t DigestLength;
    const std::uint8_t* Digest; // inside the payload
};
constexpr std::size_t kDigestRoom = 16;

// Decodes the entry at `position` if it has the common shape and decodes without fault, and
// moves `position` past it; otherwise leaves `position` as it is.
bool DecodeCommonEntry(Platform::ByteView bytes, std::size_t& position, CommonEntry& entry)
{
    using DataStream::Core::Decode7BitEncodedInt;
    using DataStream::Core::SevenBitDecode;
    if (bytes.size() - position < 4)
        return false;
    const std::uint8_t* at = bytes.data() + position;
    entry.Key = static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
                static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
    std::size_t next = position + 4;
    std::size_t length = 0;
    std::int32_t digestLength = 0, dependencyCount = 0;
    if (Decode7BitEncodedInt(bytes.subspan(next), length, entry.FileSize) != SevenBitDecode::Ok)
        return false;
    next += length;
    if (Decode7BitEncodedInt(bytes.subspan(next), length, digestLength) != SevenBitDecode::Ok ||
        digestLength < 0 || static_cast<std::size_t>(digestLength) > kDigestRoom ||
        static_cast<std::size_t>(digestLength) > bytes.size() - next - length)
        return false;
    next += length;
    entry.DigestLength = static_cast<std::size_t>(digestLength);
    entry.Digest = bytes.data() + next;
    next += entry.DigestLength;
    if (Decode7BitEncodedInt(bytes.subspan(next), length, dependencyCount) != SevenBitDecode::Ok ||
        dependencyCount != 0)
        return false;
    position = next + length;
    return true;
}

void AddCommonEntry(const CommonEntry& entry, LoadUtils::AssetDictionary& dictionary)
{
    const auto [info, added] = dictionary.try_emplace(entry.Key);
    if (!added)
        ThrowDuplicateKey(entry.Key);
    info->FileSize = entry.FileSize;
    if (entry.DigestLength > 0)
    {
        info->Md5.emplace(entry.DigestLength);
        if (entry.DigestLength == kDigestRoom) // an MD5 digest: one fixed-size copy
            std::memcpy(info->Md5.data(), entry.Digest, kDigestRoom);
        else
            std::memcpy(info->Md5.data(), entry.Digest, entry.DigestLength);
    }
}

// Adds the entries of the common shape straight from `bytes`, the unread part of the payload.
// It stops at the first entry of any other shape, or one that does not decode, and leaves that
// entry to ReadEntry; so every unusual entry and every fault takes the data stream's one path
// and reads or fails exactly as it would there. Returns the bytes consumed; `left` counts down
// the entries added.
std::size_t AddCommonEntries(Platform::ByteView bytes, LoadUtils::AssetDictionary& dictionary,
                             std::int32_t& left)
{
    std::size_t position = 0;
    CommonEntry entry;
    while (left > 0 && DecodeCommonEntry(bytes, position, entry))
    {
        AddCommonEntry(entry, dictionary);
        --left;
    }
    return position;
}

void LoadPayload(LoadUtils::FileListInfo& list, DataStream::Core::IDataStreamReader& reader,
                 Platform::MemoryStream* memory, std::size_t maxEntries)
{
    auto& [PackageVersion, ResourceVersion, AOTMetaAssemblyNames, HotDllList, AssetDict] = list;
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
        AssetDict.reserve(std::min<std::size_t>(static_cast<std::size_t>(count), maxEntries));
    for (std::int32_t left = count; left > 0;)
    {
        if (memory != nullptr)
        {
            memory->Skip(AddCommonEntries(memory->Unread(), AssetDict, left));
            if (left == 0)
                break;
        }
        ReadEntry(reader, AssetDict);
        --left;
    }
}
} // namespace

void LoadUtils::FileListInfo::Save(DataStream::Core::IDataStreamWriter& writer, EntryOrder order) const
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

    std::vector<const AssetDictionary::Entry*> entries;
    entries.reserve(AssetDict.size());
    for (const auto& entry : AssetDict)
        entries.push_back(&entry);
    if (order == EntryOrder::AscendingKeys)
        std::sort(entries.begin(), entries.end(),
                  [](const auto* a, const auto* b) { return a->first < b->first; });
    if (entries.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw Platform::ArgumentOutOfRangeError("FileListInfo.Save: too many entries");
    auto count = static_cast<std::int32_t>(entries.size());
    writer.Serialize7BitEncodedInt(count);
    for (const auto* entry : entries)
    {
        // The record's routine serves both directions, so it takes its fields by reference.
        auto key = entry->first;
        AssetInfo copy = entry->second;
        writer.SerializeUInt32(key);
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
        const std::size_t maxEntries = payload->size() / kMinEntryBytes;
        Platform::MemoryStream stream(std::move(*payload), false);
        DataStream::Core::DataStreamReader reader(stream);
        auto list = std::make_unique<FileListInfo>();
        LoadPayload(*list, reader, &stream, maxEntries);
        stream.Close();
        return list;
    }
    catch (const std::exception& error)
    {
        LogUtils::Error(
            Platform::Format("LoadUtils.LoadAssetFileListDict error: {0}", Platform::FullText(error)));
        return nullptr;
    }
}

Platform::Bytes LoadUtils::SaveFileListPayload(const FileListInfo& list, FileListInfo::EntryOrder order)
{
    Platform::MemoryStream stream;
    DataStream::Core::DataStreamWriter writer(stream);
    list.Save(writer, order);
    return stream.TakeBytes();
}

// ---- The list in force -------------------------------------------------------------------------

void LoadUtils::LoadAssetFileList()
{
    LogUtils::Info("LoadAssetFileList");
    const std::string name = StringHash::HashedFileName(kFileListPath);

    PersistentRoot("LoadAssetFileList");
    std::unique_ptr<FileListInfo> local;
    std::string persistentPath;
    if (!AppBridge::IsUsePersistentPath() && FileUtils::TryGetPersitentResourceUrl(name, persistentPath))
        local = LoadFileListFromBytes(ReadWholeFile(persistentPath));

    std::string inAppPath;
    if (!FileUtils::TryGetInAppResourceUrl(name, inAppPath))
    {
        LogUtils::Error("LoadAssetFileList inApp filelist missing");
        throw Platform::FileNotFoundError("LoadAssetFileList: the packaged file list '" + inAppPath +
                                          "' is missing");
    }
    const std::uint64_t length = AndroidUtils::AndroidAsset_GetFileLength(inAppPath);
    if (length > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        throw Platform::ArgumentOutOfRangeError("LoadAssetFileList: the packaged file list is too large (" +
                                                std::to_string(length) + " bytes)");
    Platform::Bytes bytes(static_cast<std::size_t>(length));
    AndroidUtils::AndroidAsset_Read(inAppPath, bytes, length);
    std::unique_ptr<FileListInfo> inApp = LoadFileListFromBytes(bytes);
    if (!inApp)
        throw Platform::FormatError("LoadAssetFileList: the packaged file list '" + inAppPath +
                                    "' cannot be decoded");

    std::unique_ptr<FileListInfo> result;
    if (local)
    {
        LogUtils::Info(
            Platform::Format("LoadAssetFileList inLocal PackageVersion:[{0}] ResourceVersion:[{1}]",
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
    std::string dir = PersistentRoot("CleanupUpdateFolder");
    if (dir.back() != '/' && dir.back() != '\\')
        dir += '/';
    const std::string files = dir + "files";
    if (!std::filesystem::is_directory(files))
        return;
    // Out of force in one step first, then removed: a removal cut off half-way must never
    // leave some of the update's files beside the package's list.
    const std::string removed = dir + "files.removed";
    std::error_code error;
    Platform::FileOps::RemoveAll(removed, error);
    if (!error && Platform::FileOps::Rename(files, removed) != 0)
        error.assign(errno, std::generic_category());
    if (!error)
        Platform::FileOps::RemoveAll(removed, error);
    if (error)
        throw Platform::IoError("CleanupUpdateFolder: cannot remove '" + files + "': " + error.message());
}

// ---- Lookups -----------------------------------------------------------------------------------

const LoadUtils::AssetInfo* LoadUtils::GetAssetInfo(std::uint32_t hash)
{
    const FileListInfo* list = FileList();
    if (list == nullptr)
        return nullptr;
    return list->AssetDict.find(hash);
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
        throw Platform::NullReferenceError(
            "Object reference not set to an instance of an object. (m_FileListInfo)");
    return list->PackageVersion;
}

std::int32_t LoadUtils::ResourceVersion()
{
    const FileListInfo* list = FileList();
    if (list == nullptr)
        throw Platform::NullReferenceError(
            "Object reference not set to an instance of an object. (m_FileListInfo)");
    return list->ResourceVersion;
}

// ---- AssetDictionary ---------------------------------------------------------------------------

void LoadUtils::AssetDictionary::clear() noexcept
{
    m_Entries.clear();
    std::vector<Range>().swap(m_Ranges);
    m_RangesFilled = 0;
    m_RangeShift = 32;
    m_RangeLimit = kKeysWithoutRanges;
    std::vector<Slot>().swap(m_Slots);
    m_Shift = 32;
}

void LoadUtils::AssetDictionary::reserve(std::size_t count)
{
    m_Entries.reserve(count);
    if (m_Slots.empty())
    {
        if (count > m_RangeLimit)
            GrowRanges(count);
        return;
    }
    const std::size_t slots = SlotsFor(count);
    if (slots > m_Slots.size())
        Rebuild(slots);
}

std::size_t LoadUtils::AssetDictionary::SlotsFor(std::size_t entries)
{
    // At most half of the slots are used, which keeps probe sequences short.
    return std::max<std::size_t>(8, std::bit_ceil(entries * 2));
}

void LoadUtils::AssetDictionary::BuildIndex()
{
    // With room for what has been reserved, so that a list read out of order does not rebuild
    // the index as it grows.
    Rebuild(SlotsFor(std::max(m_Entries.size() + 1, m_Entries.capacity())));
}

void LoadUtils::AssetDictionary::GrowRanges(std::size_t entries)
{
    // One or two ranges a key: most present keys are the first of their range, so a lookup
    // reads the range alone; 8 to 16 bytes an entry.
    const std::size_t rangeCount = std::bit_ceil(entries);
    if (rangeCount > (std::size_t{1} << 31))
        throw Platform::ArgumentOutOfRangeError("AssetDictionary: too many entries");
    std::vector<Range> ranges(rangeCount);
    m_Ranges.swap(ranges);
    m_RangeShift = 32 - std::countr_zero(rangeCount);
    m_RangeLimit = rangeCount * 4;
    m_RangesFilled = 0;
    for (std::size_t i = 0; i < m_Entries.size(); ++i)
    {
        const std::uint32_t key = m_Entries[i].first;
        for (const std::size_t range = RangeOf(key); m_RangesFilled <= range;)
            m_Ranges[m_RangesFilled++] = Range{static_cast<std::uint32_t>(i), key};
    }
}

void LoadUtils::AssetDictionary::TrimRangesToLastKey() noexcept
{
    if (!m_Ranges.empty())
        m_RangesFilled = m_Entries.empty() ? 0 : RangeOf(m_Entries.back().first) + 1;
}

void LoadUtils::AssetDictionary::Rebuild(std::size_t slotCount)
{
    if (slotCount > (std::size_t{1} << 31))
        throw Platform::ArgumentOutOfRangeError("AssetDictionary: too many entries");
    m_Slots.assign(slotCount, Slot{0, 0});
    m_Shift = 32 - std::countr_zero(slotCount);
    for (std::size_t i = 0; i < m_Entries.size(); ++i)
    {
        const std::uint32_t key = m_Entries[i].first;
        m_Slots[FindSlot(key)] = Slot{key, static_cast<std::uint32_t>(i + 1)};
    }
    std::vector<Range>().swap(m_Ranges);
    m_RangesFilled = 0;
}

std::uint32_t LoadUtils::AssetDictionary::IndexOf(std::uint32_t key) const noexcept
{
    if (m_Slots.empty())
    {
        auto first = m_Entries.begin(), last = m_Entries.end();
        if (!m_Ranges.empty())
        {
            const std::size_t index = RangeOf(key);
            if (index >= m_RangesFilled)
                return kNone; // above the last key
            const Range range = m_Ranges[index];
            if (key == range.FirstKey)
                return range.Start;
            if (key < range.FirstKey)
                return kNone; // also every key of an empty range, whose first key is the next range's
            first = m_Entries.begin() + range.Start + 1;
            if (index + 1 < m_RangesFilled)
                last = m_Entries.begin() + m_Ranges[index + 1].Start;
        }
        const auto found = std::lower_bound(
            first, last, key, [](const Entry& entry, std::uint32_t k) { return entry.first < k; });
        return found != last && found->first == key ? static_cast<std::uint32_t>(found - m_Entries.begin())
                                                    : kNone;
    }
    const Slot& slot = m_Slots[FindSlot(key)];
    return slot.Index == 0 ? kNone : slot.Index - 1;
}

std::pair<LoadUtils::AssetInfo*, bool> LoadUtils::AssetDictionary::TryEmplaceSlow(std::uint32_t key)
{
    if (m_Slots.empty())
    {
        if (AssetInfo* existing = find(key))
            return {existing, false};
        BuildIndex(); // the first key out of order
    }
    else if (SlotsFor(m_Entries.size() + 1) > m_Slots.size())
    {
        Rebuild(m_Slots.size() * 2);
    }
    Slot& slot = m_Slots[FindSlot(key)];
    if (slot.Index != 0)
        return {&m_Entries[slot.Index - 1].second, false};
    m_Entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::tuple<>());
    slot = Slot{key, static_cast<std::uint32_t>(m_Entries.size())};
    return {&m_Entries.back().second, true};
}

bool LoadUtils::AssetDictionary::emplace(std::uint32_t key, AssetInfo info)
{
    const auto [entry, added] = try_emplace(key);
    if (added)
        *entry = std::move(info);
    return added;
}

bool LoadUtils::AssetDictionary::erase(std::uint32_t key)
{
    if (m_Slots.empty())
    {
        if (!m_Entries.empty() && m_Entries.back().first == key)
        {
            m_Entries.pop_back();
            TrimRangesToLastKey();
            return true;
        }
        if (IndexOf(key) == kNone)
            return false;
        BuildIndex(); // the last entry is about to move out of order
    }
    const std::uint32_t slot = FindSlot(key);
    if (m_Slots[slot].Index == 0)
        return false;
    const std::uint32_t index = m_Slots[slot].Index - 1;
    const std::uint32_t mask = static_cast<std::uint32_t>(m_Slots.size() - 1);
    // Take the slot out and put the rest of its probe run back, so no run is broken.
    m_Slots[slot] = Slot{0, 0};
    for (std::uint32_t next = (slot + 1) & mask; m_Slots[next].Index != 0; next = (next + 1) & mask)
    {
        const Slot moved = m_Slots[next];
        m_Slots[next] = Slot{0, 0};
        m_Slots[FindSlot(moved.Key)] = moved;
    }
    // The last entry moves into the hole of the array.
    const std::uint32_t last = static_cast<std::uint32_t>(m_Entries.size() - 1);
    if (index != last)
    {
        m_Slots[FindSlot(m_Entries[last].first)].Index = index + 1;
        m_Entries[index] = std::move(m_Entries[last]);
    }
    m_Entries.pop_back();
    return true;
}

bool LoadUtils::AssetDictionary::operator==(const AssetDictionary& other) const
{
    if (size() != other.size())
        return false;
    return std::all_of(begin(), end(),
                       [&other](const Entry& entry)
                       {
                           const AssetInfo* match = other.find(entry.first);
                           return match != nullptr && *match == entry.second;
                       });
}

const LoadUtils::AssetInfo& LoadUtils::AssetDictionary::at(std::uint32_t key) const
{
    if (const AssetInfo* info = find(key))
        return *info;
    throw Platform::ArgumentError(
        Platform::Format("The given key '{0}' was not present in the dictionary.", key));
}

LoadUtils::AssetInfo& LoadUtils::AssetDictionary::at(std::uint32_t key)
{
    return const_cast<AssetInfo&>(static_cast<const AssetDictionary*>(this)->at(key));
}
