// The packaged-asset library over an app package archive from outside. Any bytes as an archive
// are either refused as a root or served; served entries agree with a direct reading of the
// same archive: an entry is there with its stored size, and a read gives the entry's bytes or
// reports failure (a corrupt entry, a CRC that does not match), never other bytes. Memory stays
// bounded by the input (run with -malloc_limit_mb), whatever sizes the archive claims.
#include "appbridge/Platform/AndroidBridge/AndroidBridge.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace
{
[[noreturn]] void Fail(const char* what, const std::string& name)
{
    std::fprintf(stderr, "%s (entry \"%s\")\n", what, name.c_str());
    std::abort();
}

constexpr std::string_view kAssetFolder = "assets/";
// Reads are cut to this many bytes, so that a claimed size far beyond the input costs nothing here.
constexpr std::uint64_t kMaxRead = 1 << 20;

const std::string& ArchivePath()
{
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("appbridge-fuzz-" + std::to_string(getpid()) + ".apk"))
            .string();
    return path;
}

struct Entry
{
    std::string Name; // below the asset folder
    std::uint64_t Size = 0;
    std::optional<std::vector<std::uint8_t>> Bytes; // none when the direct reading fails
};

/// The archive's asset entries as libzip reads them straight from memory.
std::vector<Entry> ReadDirectly(const std::uint8_t* data, std::size_t size)
{
    std::vector<Entry> entries;
    std::vector<std::string> seen;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (archive == nullptr)
    {
        if (source)
            zip_source_free(source);
        zip_error_fini(&error);
        return entries;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count && i < 64; ++i)
    {
        zip_stat_t stat;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE))
            continue;
        std::string name = stat.name;
        if (name.compare(0, kAssetFolder.size(), kAssetFolder) != 0 || name.size() == kAssetFolder.size() ||
            name.back() == '/' || std::find(seen.begin(), seen.end(), name) != seen.end())
            continue; // a later entry of a name already seen is never the one a lookup finds
        seen.push_back(name);
        Entry entry{name.substr(kAssetFolder.size()), stat.size, std::nullopt};
        if (stat.size <= kMaxRead)
        {
            if (zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0))
            {
                std::vector<std::uint8_t> bytes(stat.size + 1);
                const zip_int64_t got = zip_fread(file, bytes.data(), bytes.size());
                if (got == static_cast<zip_int64_t>(stat.size))
                {
                    bytes.resize(stat.size);
                    entry.Bytes = std::move(bytes);
                }
                zip_fclose(file);
            }
        }
        entries.push_back(std::move(entry));
    }
    zip_discard(archive);
    zip_error_fini(&error);
    return entries;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = ArchivePath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    AndroidBridge_SetAssetRoot(nullptr);
    if (!AndroidBridge_SetAssetRoot(path.c_str()))
        return 0;

    for (const Entry& entry : ReadDirectly(data, size))
    {
        const char* name = entry.Name.c_str();
        if (!AndroidAsset_FileIsExist(name))
            continue; // a name the library refuses to serve (a climb out of the folder, say)
        const std::uint64_t length = AndroidAsset_GetFileLength(name);
        if (length != entry.Size)
            Fail("the served length is not the stored size", entry.Name);
        const std::uint64_t wanted = std::min(length, kMaxRead);
        std::vector<std::uint8_t> out(wanted + 1, 0xA5);
        const bool read = AndroidAsset_Read(name, out.data(), wanted) != 0;
        if (out[wanted] != 0xA5)
            Fail("a read wrote past the length it was given", entry.Name);
        if (!read)
            continue;
        out.resize(wanted);
        if (entry.Size <= kMaxRead && !entry.Bytes)
            Fail("a read succeeded where the direct reading found the entry corrupt", entry.Name);
        if (entry.Bytes && *entry.Bytes != out)
            Fail("a read gave other bytes than the entry holds", entry.Name);
    }
    AndroidBridge_SetAssetRoot(nullptr);
    return 0;
}
