// filelist and verify: the file list of a store, as JSON and checked against the stored files.

#include "Commands.h"
#include "Options.h"

#include "Utils/FileUtils.h"
#include "Utils/LoadUtils.h"
#include "Utils/StringHash.h"
#include "Utils/StringUtils.h"

#include "Platform/Archive/ZipArchive.h"
#include "Platform/Codec/Md5.h"
#include "Platform/Json.h"
#include "Platform/Settings/ScramblerSeeds.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace Inspect
{
namespace
{
using Json = nlohmann::ordered_json;

const std::string kFileListName = StringHash::HashedFileName("filelist.json");

std::string Hex(Platform::ByteView bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes)
    {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

// A string array that may be missing (a std::optional or a BoxedOptional of one).
template <class Array> Json StringArrayJson(const Array& array)
{
    if (!array)
        return nullptr;
    Json out = Json::array();
    for (const auto& element : *array)
        out.push_back(element ? Json(*element) : Json(nullptr));
    return out;
}

// The default scrambler from --seed (or the settings), as the resident layer builds it.
bool SetUpDefaultScrambler(std::string_view command, const std::vector<std::pair<std::string, std::string>>& options)
{
    for (const auto& [name, value] : options)
        if (name == "--seed")
        {
            const auto seed = ParseSeed(value);
            if (!seed)
            {
                UsageError(command, "--seed needs a 32-bit integer");
                return false;
            }
            Platform::ScramblerSeeds::SetDefaultFileSeed(*seed);
        }
    FileUtils::Initialize();
    return true;
}

std::vector<std::uint32_t> SortedKeys(const LoadUtils::FileListInfo& list)
{
    std::vector<std::uint32_t> keys;
    for (const auto& entry : list.AssetDict)
        keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// A store as a directory, or inside an app package archive under "assets/".
class StoreSource
{
public:
    explicit StoreSource(const std::string& path)
    {
        if (std::filesystem::is_directory(path))
            m_Directory = std::filesystem::path(path) / "files";
        else
            m_Archive = std::make_unique<Platform::ZipReader>(path);
    }

    std::string Describe(const std::string& name) const
    {
        return m_Archive ? "assets/files/" + name : (m_Directory / name).string();
    }

    std::optional<Platform::Bytes> Read(const std::string& name) const
    {
        if (m_Archive)
        {
            if (!m_Archive->Contains("assets/files/" + name))
                return std::nullopt;
            return m_Archive->Read("assets/files/" + name);
        }
        std::error_code error;
        if (!std::filesystem::is_regular_file(m_Directory / name, error))
            return std::nullopt;
        return ReadWholeFile((m_Directory / name).string());
    }

private:
    std::filesystem::path m_Directory;
    std::unique_ptr<Platform::ZipReader> m_Archive;
};
} // namespace

int RunFileList(Arguments args)
{
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> files;
    if (!SplitArguments("filelist", args, {"--seed"}, options, files))
        return 2;
    if (files.size() != 1)
        return UsageError("filelist", "exactly one FILE is needed");
    if (!SetUpDefaultScrambler("filelist", options))
        return 2;
    try
    {
        const auto list = LoadUtils::LoadFileListFromBytes(ReadWholeFile(files[0]));
        if (!list)
        {
            std::fprintf(stderr, "appbridge-inspect filelist: %s is not a readable file list\n", files[0].c_str());
            return 1;
        }
        Json out;
        out["PackageVersion"] = list->PackageVersion ? Json(*list->PackageVersion) : Json(nullptr);
        out["ResourceVersion"] = list->ResourceVersion;
        out["AOTMetaAssemblyNames"] = StringArrayJson(list->AOTMetaAssemblyNames);
        out["HotDllList"] = StringArrayJson(list->HotDllList);
        Json assets = Json::object();
        for (std::uint32_t key : SortedKeys(*list))
        {
            const auto& info = list->AssetDict.at(key);
            Json entry;
            entry["FileSize"] = info.FileSize;
            entry["Md5"] = info.Md5 ? Json(Hex(*info.Md5)) : Json(nullptr);
            entry["Dependencies"] = StringArrayJson(info.Dependencies);
            assets[std::to_string(key)] = std::move(entry);
        }
        out["Assets"] = std::move(assets);
        std::printf("%s\n", out.dump(2).c_str());
        return 0;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "appbridge-inspect filelist: %s\n", error.what());
        return 1;
    }
}

int RunVerify(Arguments args)
{
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> stores;
    if (!SplitArguments("verify", args, {"--seed"}, options, stores))
        return 2;
    if (stores.size() != 1)
        return UsageError("verify", "exactly one STORE is needed");
    if (!SetUpDefaultScrambler("verify", options))
        return 2;
    try
    {
        const StoreSource store(stores[0]);
        const auto listBytes = store.Read(kFileListName);
        if (!listBytes)
        {
            std::printf("%s: missing (the file list)\n", store.Describe(kFileListName).c_str());
            return 1;
        }
        const auto list = LoadUtils::LoadFileListFromBytes(*listBytes);
        if (!list)
        {
            std::printf("%s: not a readable file list\n", store.Describe(kFileListName).c_str());
            return 1;
        }

        std::size_t faults = 0;
        auto fault = [&](const std::string& text) {
            std::printf("%s\n", text.c_str());
            ++faults;
        };
        for (std::uint32_t key : SortedKeys(*list))
        {
            const auto& info = list->AssetDict.at(key);
            const std::string name = std::to_string(key) + std::string(LoadUtils::AssetBundleExt);
            const auto bytes = store.Read(name);
            if (!bytes)
            {
                fault(store.Describe(name) + ": missing");
                continue;
            }
            if (bytes->size() != static_cast<std::size_t>(std::max(info.FileSize, 0)) || info.FileSize < 0)
                fault(store.Describe(name) + ": " + std::to_string(bytes->size()) + " bytes, the file list says " +
                      std::to_string(info.FileSize));
            if (info.Md5)
            {
                const auto digest = Platform::Md5::Of(*bytes);
                if (!std::equal(digest.begin(), digest.end(), info.Md5.begin(), info.Md5.end()))
                    fault(store.Describe(name) + ": MD5 " + Hex(digest) + ", the file list says " + Hex(*info.Md5));
            }
            if (info.Dependencies)
                for (const auto& dependency : *info.Dependencies)
                    if (!dependency || !list->AssetDict.contains(StringHash::ComputeUnsigned(
                                           StringUtils::ToLowerEx(*dependency))))
                        fault(store.Describe(name) + ": depends on \"" + dependency.value_or("") +
                              "\", which has no entry");
        }
        for (const auto* codeList : {&list->AOTMetaAssemblyNames, &list->HotDllList})
            if (*codeList)
                for (const auto& codeName : **codeList)
                    if (!codeName || !list->AssetDict.contains(StringHash::ComputeUnsigned(StringUtils::ToLowerEx(*codeName))))
                        fault("the code file \"" + codeName.value_or("") + "\" of the file list has no entry");
        if (faults != 0)
        {
            std::printf("%zu fault%s in %s\n", faults, faults == 1 ? "" : "s", stores[0].c_str());
            return 1;
        }
        std::printf("%s: %zu entries verified\n", stores[0].c_str(), list->AssetDict.size());
        return 0;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "appbridge-inspect verify: %s\n", error.what());
        return 1;
    }
}
} // namespace Inspect
