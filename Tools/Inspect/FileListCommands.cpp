// filelist and verify: the file list of a store, as JSON and checked against the stored files.

#include "CodeImageCheck.h"
#include "Commands.h"
#include "Common/Counted.h"
#include "Common/OrderedWork.h"
#include "Common/ResourcePath.h"
#include "Common/ToolCommandLine.h"
#include "EncodedFileCheck.h"
#include "StoredBundle.h"
#include "ToolFiles.h"
#include "appbridge/Platform/Archive/ZipArchive.h"
#include "appbridge/Platform/Codec/Md5.h"
#include "appbridge/Platform/Json.h"
#include "appbridge/Platform/Settings/ScramblerSeeds.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LoadUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace Inspect
{
namespace
{
using Json = nlohmann::ordered_json;

// The filelist and verify help texts spell the stored name out, so a change here has to be carried
// over to them.
const std::string kFileListName = StringHash::HashedFileName("filelist.json");

// Appends the lower-case hex form of `bytes` to `text`.
void AppendHex(std::string& text, Platform::ByteView bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    const std::size_t at = text.size();
    text.resize(at + 2 * bytes.size());
    char* out = text.data() + at;
    for (std::uint8_t b : bytes)
    {
        *out++ = kDigits[b >> 4];
        *out++ = kDigits[b & 15];
    }
}

std::string Hex(Platform::ByteView bytes)
{
    std::string text;
    AppendHex(text, bytes);
    return text;
}

// Appends the decimal form of `value` to `text`.
void AppendDecimal(std::string& text, std::int64_t value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
}

// Writes the file list as JSON the way nlohmann's dump(2) lays it out, one entry after the
// other: building the whole document first would cost an ordered object whose every insertion
// searches the keys before it, which grows with the square of the entries.
class FileListJson
{
public:
    std::string Text;

    void Open(char bracket) { Text.push_back(bracket), m_First.push_back(true); }
    void Close(char bracket)
    {
        const bool empty = m_First.back();
        m_First.pop_back();
        if (!empty)
            NewLine();
        Text.push_back(bracket);
    }
    // Starts the next member of the object being written.
    void Key(std::string_view name)
    {
        Next();
        Text.push_back('"');
        Text.append(name); // member names are plain ASCII
        Text.append("\": ");
    }
    // Starts the next member, named by a number.
    void NumberKey(std::uint32_t name)
    {
        Next();
        Text.push_back('"');
        AppendDecimal(Text, name);
        Text.append("\": ");
    }
    // An entry of the object being written, keyed by `key`, of an asset without dependencies:
    // written at once, as the members one by one would write it (most of a list's text), into
    // a buffer on the stack and then in one piece, since a million small appends cost more
    // than the decode of the list.
    void PlainAsset(std::uint32_t key, std::int32_t fileSize, const LoadUtils::DigestBytes& md5)
    {
        static constexpr std::string_view kSpaces = "                                ";
        static constexpr std::size_t kDigestRoom = 16; // an MD5; a list may hold longer digests
        if ((md5 && md5.size() > kDigestRoom) || 2 * m_First.size() + 2 > kSpaces.size())
        {
            NumberKey(key);
            Open('{');
            Key("FileSize");
            Number(fileSize);
            Key("Md5");
            md5 ? HexString(md5.view()) : Null();
            Key("Dependencies");
            Null();
            Close('}');
            return;
        }
        Next();
        const std::string_view indent = kSpaces.substr(0, 2 * m_First.size() + 2);
        char buffer[4 * kSpaces.size() + 2 * kDigestRoom + 128];
        char* out = buffer;
        const auto put = [&out](std::string_view piece)
        {
            std::memcpy(out, piece.data(), piece.size());
            out += piece.size();
        };
        *out++ = '"';
        out = std::to_chars(out, out + 10, key).ptr;
        put("\": {\n");
        put(indent);
        put("\"FileSize\": ");
        out = std::to_chars(out, out + 11, fileSize).ptr;
        put(",\n");
        put(indent);
        put("\"Md5\": ");
        if (md5)
        {
            static constexpr char kDigits[] = "0123456789abcdef";
            *out++ = '"';
            for (std::uint8_t byte : md5)
            {
                *out++ = kDigits[byte >> 4];
                *out++ = kDigits[byte & 15];
            }
            *out++ = '"';
        }
        else
            put("null");
        put(",\n");
        put(indent);
        put("\"Dependencies\": null\n");
        put(indent.substr(0, indent.size() - 2));
        *out++ = '}';
        Text.append(buffer, out);
    }
    // Starts the next element of the array being written.
    void Element() { Next(); }
    void Null() { Text.append("null"); }
    void Number(std::int64_t value) { AppendDecimal(Text, value); }
    // The library's own escaping (and its refusal of bytes that are no UTF-8).
    void String(const std::string& value) { Text.append(Json(value).dump()); }
    void HexString(Platform::ByteView bytes)
    {
        Text.push_back('"');
        AppendHex(Text, bytes);
        Text.push_back('"');
    }
    template <class Array> void StringArray(const Array& array)
    {
        if (!array)
            return Null();
        Open('[');
        for (const auto& element : *array)
        {
            Element();
            element ? String(*element) : Null();
        }
        Close(']');
    }

private:
    void Next()
    {
        if (!m_First.back())
            Text.push_back(',');
        m_First.back() = false;
        NewLine();
    }
    void NewLine()
    {
        Text.push_back('\n');
        Text.append(2 * m_First.size(), ' ');
    }

    std::vector<bool> m_First; // per open object or array: nothing written in it yet
};

// Gives the keys in rising numeric order, so that output and fault lines come out the same way on
// every run, whatever order the dictionary is walked in.
std::vector<std::uint32_t> SortedKeys(const LoadUtils::FileListInfo& list)
{
    std::vector<std::uint32_t> keys;
    for (const auto& entry : list.AssetDict)
        keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The key under which the loaders look a resource path up.
std::uint32_t LoaderKey(const std::string& path)
{
    // The path is brought into the loaders' form before hashing, so names that differ only in
    // letter case or in the kind of slash give one key. Comparing keys made any other way would
    // report entries as missing that the loaders do find.
    return StringHash::ComputeUnsigned(ResourcePath::LoaderForm(path));
}

// Decodes a file list with the default scrambler of `seed`. On failure, `fault` says why:
// the container's own reason (a key that does not match the seed among them), or a payload
// that is no file list.
std::unique_ptr<LoadUtils::FileListInfo> ReadFileList(Platform::ByteView data, std::int32_t seed,
                                                      std::string& fault)
{
    // LoadFileListFromBytes takes no seed, so the seed goes into the process-wide settings, and
    // FileUtils::Initialize follows once it is there. The earlier seed is not put back afterwards.
    Platform::ScramblerSeeds::SetDefaultFileSeed(seed);
    FileUtils::Initialize();
    // Checked first for the sake of its reason, because the loader below only returns null.
    fault = EncodedFileFault(data, LoadUtils::AssetListMinVersion, LoadUtils::AssetListMaxVersion,
                             EncryptionUtils::XOR(seed), seed);
    if (!fault.empty())
        return nullptr;
    auto list = LoadUtils::LoadFileListFromBytes(data);
    if (!list)
    {
        fault = "its payload is not a file list (see the error above)";
        return nullptr;
    }
    return list;
}

// The size and MD5 digest of a stored file, read piece by piece.
struct StoredDigest
{
    std::uint64_t Size = 0;
    Platform::Md5::Digest Md5{};
    Platform::Bytes Head; ///< the first bytes, enough to tell a bundle
};

// A store as a directory, or inside an app package archive under its store folder.
// Thread-safe: the stored files of a directory are read by any threads at once; an archive's
// reader is used by one thread at a time.
class StoreSource
{
public:
    // Chooses between two ways of reading that last for the object's life: m_Archive is set for an
    // archive and stays null for a directory, and the other methods branch on it. A path that is
    // no directory is opened as a zip. The archive folder is ignored for a directory. For an
    // archive, "assets" gives the prefix "assets/files/" and an empty folder gives "files/".
    StoreSource(const std::string& path, const std::string& archiveFolder)
    {
        if (std::filesystem::is_directory(path))
            m_Directory = std::filesystem::path(path) / "files";
        else
        {
            m_Archive = std::make_unique<Platform::ZipReader>(path);
            m_Prefix = (archiveFolder.empty() ? "" : archiveFolder + "/") + "files/";
        }
    }

    std::string Describe(const std::string& name) const
    {
        // Names the file for messages: the entry name inside the archive, or the path on disk.
        return m_Archive ? m_Prefix + name : (m_Directory / name).string();
    }

    std::optional<Platform::Bytes> Read(const std::string& name) const
    {
        if (m_Archive)
        {
            const std::lock_guard lock(m_ArchiveMutex);
            if (!m_Archive->Contains(m_Prefix + name))
                return std::nullopt;
            return m_Archive->Read(m_Prefix + name);
        }
        std::error_code error;
        if (!std::filesystem::is_regular_file(m_Directory / name, error))
            return std::nullopt;
        return ReadWholeFile((m_Directory / name).string());
    }

    /// Nothing for a missing file; raises IoError when it cannot be read.
    std::optional<StoredDigest> Digest(const std::string& name) const
    {
        StoredDigest result;
        Platform::Md5 digest;
        const auto consume = [&](Platform::ByteView piece)
        {
            const std::size_t wanted = Platform::BundleFormat::kMagic.size() - result.Head.size();
            result.Head.insert(result.Head.end(), piece.begin(),
                               piece.begin() + std::min(wanted, piece.size()));
            digest.Update(piece);
            result.Size += piece.size();
        };
        if (m_Archive)
        {
            const std::lock_guard lock(m_ArchiveMutex);
            if (!m_Archive->Contains(m_Prefix + name))
                return std::nullopt;
            m_Archive->ReadPieces(m_Prefix + name, consume);
        }
        else if (!DigestFile(name, consume))
            return std::nullopt;
        result.Md5 = digest.Final();
        return result;
    }

private:
    // Reads a stored file of the directory piece by piece: one open, one status and a read per
    // piece, into a buffer each thread keeps, as a store of a million small files needs.
    // Whether it is there as a regular file; raises IoError when it cannot be read.
    template <class Consume> bool DigestFile(const std::string& name, const Consume& consume) const
    {
        const std::filesystem::path path = m_Directory / name;
        // Not blocking, so that a pipe in the place of a stored file is refused, not waited on.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
        {
            if (errno == ENOENT || errno == ENOTDIR)
                return false;
            throw Platform::IoError("cannot open " + path.string() + ": " + std::strerror(errno));
        }
        const struct FileCloser
        {
            int Fd;
            ~FileCloser() { ::close(Fd); }
        } closer{fd};
        struct stat status
        {
        };
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
            return false;
        thread_local std::vector<std::uint8_t> piece(64 * 1024);
        for (;;)
        {
            const ssize_t got = ::read(fd, piece.data(), piece.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw Platform::IoError("cannot read " + Describe(name) + ": " + std::strerror(errno));
            if (got == 0)
                return true;
            consume(Platform::ByteView(piece.data(), static_cast<std::size_t>(got)));
        }
    }

    std::filesystem::path m_Directory;
    std::unique_ptr<Platform::ZipReader> m_Archive;
    mutable std::mutex m_ArchiveMutex; // guards m_Archive, which reads through one file position
    std::string m_Prefix;
};

// Shared by filelist and verify, so that both describe the option in the same words.
CLI::Option* AddListSeedOption(CLI::App& parser, std::optional<std::int32_t>& seed)
{
    return ToolCommandLine::AddSeedOption(parser, "--seed", seed,
                                          "the default scrambler's seed (default: the seed settings)");
}

int RunFileList(const std::string& file, std::optional<std::int32_t> seed)
{
    try
    {
        std::string fault;
        const auto list = ReadFileList(ReadWholeFile(file),
                                       seed.value_or(Platform::ScramblerSeeds::DefaultFileSeed()), fault);
        if (!list)
        {
            std::fprintf(stderr, "appbridge-inspect filelist: %s is not a readable file list: %s\n",
                         file.c_str(), fault.c_str());
            return ToolCommandLine::ExitFailure;
        }
        // The text goes out a piece at a time, so that a million entries never wait whole in
        // memory. Nothing can stop it halfway but a failing write: the decoded strings are
        // UTF-8 (the list's decoder replaces what is not), which is all their escaping needs.
        FileListJson out;
        constexpr std::size_t kPiece = 1 << 20;
        out.Text.reserve(kPiece + 64 * 1024);
        const auto flush = [&]
        {
            if (std::fwrite(out.Text.data(), 1, out.Text.size(), stdout) != out.Text.size())
                throw Platform::IoError("cannot write the standard output");
            out.Text.clear();
        };
        out.Open('{');
        out.Key("PackageVersion");
        list->PackageVersion ? out.String(*list->PackageVersion) : out.Null();
        out.Key("ResourceVersion");
        out.Number(list->ResourceVersion);
        out.Key("AOTMetaAssemblyNames");
        out.StringArray(list->AOTMetaAssemblyNames);
        out.Key("HotDllList");
        out.StringArray(list->HotDllList);
        out.Key("Assets");
        out.Open('{');
        std::vector<const LoadUtils::AssetDictionary::Entry*> entries;
        entries.reserve(list->AssetDict.size());
        for (const auto& entry : list->AssetDict)
            entries.push_back(&entry);
        const auto byKey = [](const auto* a, const auto* b) { return a->first < b->first; };
        if (!std::is_sorted(entries.begin(), entries.end(), byKey)) // the packer writes them sorted
            std::sort(entries.begin(), entries.end(), byKey);
        for (const auto* entry : entries)
        {
            const LoadUtils::AssetInfo& info = entry->second;
            if (!info.Dependencies)
            {
                out.PlainAsset(entry->first, info.FileSize, info.Md5);
                if (out.Text.size() >= kPiece)
                    flush();
                continue;
            }
            out.NumberKey(entry->first);
            out.Open('{');
            out.Key("FileSize");
            out.Number(info.FileSize);
            out.Key("Md5");
            info.Md5 ? out.HexString(*info.Md5) : out.Null();
            out.Key("Dependencies");
            out.StringArray(info.Dependencies);
            out.Close('}');
            if (out.Text.size() >= kPiece)
                flush();
        }
        out.Close('}');
        out.Close('}');
        out.Text.push_back('\n');
        flush();
        if (std::fflush(stdout) != 0)
            throw Platform::IoError("cannot write the standard output");
        return ToolCommandLine::ExitSuccess;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "appbridge-inspect filelist: %s\n", error.what());
        return ToolCommandLine::ExitFailure;
    }
}

// The checks of one stored bundle: the engine opens it and loads every asset, and every
// bundle it names has an entry and is among the dependencies the file list gives it, so that
// the loader loads it first.
void VerifyBundle(const StoreSource& store, const std::string& name, const LoadUtils::FileListInfo& list,
                  const LoadUtils::AssetInfo& info, const EncryptionUtils::XOR& scrambler,
                  const std::function<void(const std::string&)>& fault)
{
    // Read again in full, because the digest pass kept no more than the first bytes.
    const auto bytes = store.Read(name);
    if (!bytes)
        return; // reported as missing already
    const OpenedBundle opened = OpenBundle(*bytes, scrambler, false);
    // Without a reader there is nothing more to examine, so the refusal is the one fault reported
    // for this bundle.
    if (!opened.Reader)
    {
        fault(store.Describe(name) +
              ": an asset bundle that the engine refuses: " + Platform::Describe(opened.Refusal));
        return;
    }
    for (const auto& assetFault : AssetFaults(*opened.Reader))
        fault(store.Describe(name) + ": " + assetFault);
    // Keys are collected instead of names, so a dependency spelled with other letter case or
    // slashes still matches what the bundle says.
    std::set<std::uint32_t> listed;
    if (info.Dependencies)
        for (const auto& dependency : *info.Dependencies)
            if (dependency)
                listed.insert(LoaderKey(*dependency));
    for (const auto& dependency : opened.Reader->Dependencies())
    {
        const std::uint32_t key = LoaderKey(dependency);
        // The missing entry is tested first, so that a dependency gives one fault and not both.
        if (!list.AssetDict.contains(key))
            fault(store.Describe(name) + ": the bundle depends on \"" + dependency +
                  "\", which has no entry");
        else if (!listed.contains(key))
            fault(store.Describe(name) + ": the bundle depends on \"" + dependency +
                  "\", which its file-list entry does not name (the loader would not load it first)");
    }
}

// The signature checks of verify: the keys to check against (none: no check) and the seed of
// the code files' scrambler.
struct CodeTrust
{
    std::vector<Platform::TrustedCodeKeys::PublicKey> Keys;
    // Already settled by the caller, from the option or from the settings.
    std::int32_t Seed = 0;
};

// Each code file the list names and the store holds must be an image of its list's kind
// signed by one of the keys.
std::size_t VerifyCodeFiles(const StoreSource& store, const LoadUtils::FileListInfo& list,
                            const CodeTrust& trust, const std::function<void(const std::string&)>& fault)
{
    using Platform::CodeImageFormat::ImageKind;
    std::size_t verified = 0;
    // Pairs each list with the kind its files must have, so a correctly signed hot module named in
    // the metadata list is still refused. The pairs hold pointers, which avoids copying the lists.
    for (const auto& [codeList, kind] : {std::pair{&list.AOTMetaAssemblyNames, ImageKind::Metadata},
                                         std::pair{&list.HotDllList, ImageKind::HotModule}})
    {
        // The first star follows the pointer to a list that may be absent, and the second, below,
        // reaches the array itself.
        if (!*codeList)
            continue;
        for (const auto& codeName : **codeList)
        {
            if (!codeName || !list.AssetDict.contains(LoaderKey(*codeName)))
                continue; // reported as having no entry
            const std::string name =
                std::to_string(LoaderKey(*codeName)) + std::string(LoadUtils::AssetBundleExt);
            const auto bytes = store.Read(name);
            if (!bytes)
                continue; // reported as missing
            // Filled by whichever of the two steps fails: getting the envelope out, or checking
            // its signature and kind. If it is still empty after both, the file counts as
            // verified.
            std::string why;
            const auto envelope = CodeImageBytes(*bytes, trust.Seed, why);
            if (envelope)
                why = CodeSignatureFault(*envelope, trust.Keys, kind);
            if (!why.empty())
                fault(store.Describe(name) + ": the code file \"" + *codeName + "\" is refused: " + why);
            else
                ++verified;
        }
    }
    return verified;
}

int RunVerify(const std::string& storePath, const std::string& archiveFolder,
              std::optional<std::int32_t> seed, std::optional<std::int32_t> bundleSeed,
              const CodeTrust& trust, unsigned jobs)
{
    try
    {
        const StoreSource store(storePath, archiveFolder);
        const auto listBytes = store.Read(kFileListName);
        if (!listBytes)
        {
            std::printf("%s: missing (the file list)\n", store.Describe(kFileListName).c_str());
            return ToolCommandLine::ExitFailure;
        }
        std::string listFault;
        const auto list =
            ReadFileList(*listBytes, seed.value_or(Platform::ScramblerSeeds::DefaultFileSeed()), listFault);
        if (!list)
        {
            std::printf("%s: not a readable file list: %s\n", store.Describe(kFileListName).c_str(),
                        listFault.c_str());
            return ToolCommandLine::ExitFailure;
        }

        std::size_t faults = 0;
        const std::function<void(const std::string&)> fault = [&](const std::string& text)
        {
            std::printf("%s\n", text.c_str());
            ++faults;
        };
        const EncryptionUtils::XOR bundleScrambler(
            bundleSeed.value_or(Platform::ScramblerSeeds::AssetBundleSeed()));
        // Each stored file is read and checked on a worker; what it finds is printed here in the
        // order of the keys, as one thread would print it.
        struct EntryCheck
        {
            std::vector<std::string> Faults;
            bool Present = false;
            bool Bundle = false;
        };
        const std::vector<std::uint32_t> keys = SortedKeys(*list);
        std::unordered_set<std::uint32_t> present, bundles;
        present.reserve(keys.size());
        const auto check = [&](std::size_t index)
        {
            EntryCheck result;
            const std::function<void(const std::string&)> found = [&](const std::string& text)
            { result.Faults.push_back(text); };
            const std::uint32_t key = keys[index];
            const auto& info = list->AssetDict.at(key);
            const std::string name = std::to_string(key) + std::string(LoadUtils::AssetBundleExt);
            std::optional<StoredDigest> stored;
            try
            {
                stored = store.Digest(name);
            }
            catch (const std::exception& error)
            {
                found(store.Describe(name) + ": unreadable: " + error.what());
                return result;
            }
            if (!stored)
            {
                found(store.Describe(name) + ": missing");
                return result;
            }
            if (info.FileSize < 0 || stored->Size != static_cast<std::uint64_t>(info.FileSize))
                found(store.Describe(name) + ": " + std::to_string(stored->Size) +
                      " bytes, the file list says " + std::to_string(info.FileSize));
            if (info.Md5 &&
                !std::equal(stored->Md5.begin(), stored->Md5.end(), info.Md5.begin(), info.Md5.end()))
                found(store.Describe(name) + ": MD5 " + Hex(stored->Md5) + ", the file list says " +
                      Hex(*info.Md5));
            result.Present = true;
            if (IsScrambledBundle(stored->Head, bundleScrambler))
            {
                result.Bundle = true;
                VerifyBundle(store, name, *list, info, bundleScrambler, found);
            }
            return result;
        };
        ToolWork::RunInOrder(
            keys.size(), ToolWork::ThreadCount(jobs), check,
            [&](std::size_t index, EntryCheck&& result)
            {
                for (const auto& text : result.Faults)
                    fault(text);
                if (result.Present)
                    present.insert(keys[index]);
                if (result.Bundle)
                    bundles.insert(keys[index]);
            },
            // Each check opens and closes its own stored file; an archive is
            // read through the one descriptor it had before.
            ToolWork::WorkerFiles::OwnTable);
        // Every dependency the loaders will request must be a bundle of the store.
        for (std::uint32_t key : keys)
        {
            const auto& info = list->AssetDict.at(key);
            if (!info.Dependencies)
                continue;
            const std::string name = std::to_string(key) + std::string(LoadUtils::AssetBundleExt);
            for (const auto& dependency : *info.Dependencies)
            {
                if (!dependency || !list->AssetDict.contains(LoaderKey(*dependency)))
                    fault(store.Describe(name) + ": depends on \"" + dependency.value_or("") +
                          "\", which has no entry");
                else if (present.contains(LoaderKey(*dependency)) &&
                         !bundles.contains(LoaderKey(*dependency)))
                    fault(store.Describe(name) + ": depends on \"" + *dependency +
                          "\", which is no asset bundle (or not scrambled with the bundle seed)");
            }
        }
        for (const auto* codeList : {&list->AOTMetaAssemblyNames, &list->HotDllList})
            if (*codeList)
                for (const auto& codeName : **codeList)
                    if (!codeName || !list->AssetDict.contains(LoaderKey(*codeName)))
                        fault("the code file \"" + codeName.value_or("") +
                              "\" of the file list has no entry");
        std::size_t signedCode = 0;
        if (!trust.Keys.empty())
            signedCode = VerifyCodeFiles(store, *list, trust, fault);
        if (faults != 0)
        {
            std::printf("%zu fault%s in %s\n", faults, faults == 1 ? "" : "s", storePath.c_str());
            return ToolCommandLine::ExitFailure;
        }
        if (!trust.Keys.empty())
            std::printf("%s: %s signed by a trusted key\n", storePath.c_str(),
                        ToolText::Counted(signedCode, "code file", "code files").c_str());
        std::printf("%s: %s verified\n", storePath.c_str(),
                    ToolText::Counted(list->AssetDict.size(), "entry", "entries").c_str());
        return ToolCommandLine::ExitSuccess;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "appbridge-inspect verify: %s\n", error.what());
        return ToolCommandLine::ExitFailure;
    }
}
} // namespace

Command AddFileListCommand(CLI::App& app)
{
    struct State
    {
        std::optional<std::int32_t> Seed;
        std::string File;
    };
    // The parser writes into this state after the function has returned, and the returned function
    // keeps it alive until it has run.
    auto state = std::make_shared<State>();
    CLI::App* parser = ToolCommandLine::AddSubcommand(
        app, "filelist", "print a file list as JSON",
        "Decodes the file list FILE (a store's files/1400649656.tt) and prints it as JSON:\n"
        "PackageVersion (string or null), ResourceVersion, AOTMetaAssemblyNames and HotDllList\n"
        "(arrays or null), and Assets, an object keyed by the unsigned decimal key with FileSize,\n"
        "Md5 (lower-case hex or null) and Dependencies (array or null) for each entry.\n"
        "See doc/ResourceStore.md, \"File list\".");
    AddListSeedOption(*parser, state->Seed);
    parser->add_option("FILE", state->File, "the encoded file list")->required()->type_name("");
    return {parser, [state] { return RunFileList(state->File, state->Seed); }};
}

Command AddVerifyCommand(CLI::App& app)
{
    struct State
    {
        std::optional<std::int32_t> Seed;
        std::optional<std::int32_t> BundleSeed;
        std::optional<std::int32_t> HotCodeSeed;
        std::vector<std::string> KeyFiles;
        std::string ArchiveFolder = "assets";
        unsigned Jobs = 0;
        std::string Store;
    };
    auto state = std::make_shared<State>();
    CLI::App* parser = ToolCommandLine::AddSubcommand(
        app, "verify", "check a store against its file list",
        "Decodes STORE/files/1400649656.tt and checks, for every entry, that its stored file\n"
        "STORE/files/<key>.tt exists and has the recorded size and MD5 digest, that every\n"
        "dependency and every code file the list names has an entry (under the key the loaders\n"
        "use: lower case, \"/\" separators) and that every dependency is an asset bundle. Each\n"
        "stored bundle (a file that unscrambles to a bundle's start) must pass the engine's checks,\n"
        "every asset in it must load, and every bundle it names must have an entry and be among\n"
        "the dependencies the file list gives it. Prints one line per fault and exits with status 1\n"
        "when there is any; prints a summary and exits 0 otherwise. STORE may also be an app\n"
        "package archive (zip) whose store lies under the archive folder. With --trusted-code-key,\n"
        "every code file of AOTMetaAssemblyNames and HotDllList must also be a code image of its\n"
        "list's kind signed by one of the keys named (checked as the runtime checks it).\n"
        "See doc/ResourceStore.md.");
    AddListSeedOption(*parser, state->Seed);
    ToolCommandLine::AddSeedOption(*parser, "--bundle-seed", state->BundleSeed,
                                   "the bundle scrambler's seed (default: the seed settings)");
    ToolCommandLine::AddSeedOption(*parser, "--hot-code-seed", state->HotCodeSeed,
                                   "the hot-code scrambler's seed (default: the seed settings)");
    AddTrustedCodeKeyOption(*parser, state->KeyFiles);
    parser
        ->add_option(
            "--archive-folder", state->ArchiveFolder,
            "the folder of the store inside an archive, as given to appbridge-pack (default: assets)")
        ->type_name("DIR");
    parser
        ->add_option("-j,--jobs", state->Jobs,
                     "read and check N stored files at once (default 0: one per core)")
        ->type_name("N");
    parser->add_option("STORE", state->Store, "the store directory or app package archive")
        ->required()
        ->type_name("");
    return {parser, [state]
            {
                CodeTrust trust;
                try
                {
                    trust.Keys = ReadTrustedKeys(state->KeyFiles);
                }
                catch (const std::exception& error)
                {
                    std::fprintf(stderr, "appbridge-inspect verify: %s\n", error.what());
                    return ToolCommandLine::ExitFailure;
                }
                trust.Seed = state->HotCodeSeed.value_or(Platform::ScramblerSeeds::HotCodeSeed());
                return RunVerify(state->Store, state->ArchiveFolder, state->Seed, state->BundleSeed, trust,
                                 state->Jobs);
            }};
}
} // namespace Inspect
