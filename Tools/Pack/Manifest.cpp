#include "Manifest.h"

#include "Common/ResourcePath.h"
#include "appbridge/Platform/Assets/StrictJson.h"
#include "appbridge/Platform/Assets/TemplateJson.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Utils/StringHash.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace Pack
{
namespace
{
using JsonValue = nlohmann::ordered_json;

// CheckFields refuses a name that is not in these sets, so a misspelt field is reported instead of
// ignored. A new field has to be added here as well as read in ParseManifest.
const std::set<std::string> kTopFields{"PackageVersion", "ResourceVersion", "AOTMetaAssemblyNames",
                                       "HotDllList", "Resources"};
const std::set<std::string> kResourceFields{"Path", "Source", "Kind", "AssetType", "Dependencies"};
// Compared with normalised keys, so it must itself be in lower case.
constexpr std::string_view kFileListKey = "filelist.json";

// Being noreturn lets functions with a result, such as ParseKind, end in a call to it without a
// return statement.
[[noreturn]] void Fail(const std::string& message)
{
    throw ManifestError(message);
}

void CheckFields(const JsonValue& object, const std::set<std::string>& allowed, const std::string& where)
{
    for (const auto& [name, value] : object.items())
        if (!allowed.contains(name))
            Fail(where + ": unknown field \"" + name + "\"");
}

std::string RequireString(const JsonValue& value, const std::string& where)
{
    if (!value.is_string())
        Fail(where + " must be a string");
    return value.get<std::string>();
}

// A missing field, null and an empty array all give nullopt. In a returned list each entry holds a
// non-empty string, which ParseManifest relies on when it dereferences the names.
Platform::OptionalVector<Platform::OptionalString> CodeList(const JsonValue& root, const char* field)
{
    if (!root.contains(field) || root[field].is_null())
        return std::nullopt;
    if (!root[field].is_array())
        Fail(std::string(field) + " must be an array of resource paths");
    std::vector<Platform::OptionalString> names;
    for (const auto& name : root[field])
    {
        const std::string text = RequireString(name, std::string("an entry of ") + field);
        if (text.empty())
            Fail(std::string("an entry of ") + field + " is empty");
        names.emplace_back(text);
    }
    if (names.empty())
        return std::nullopt; // an empty array reads back as missing anyway
    return names;
}

// A source path must stay inside the source tree: relative, without "..".
std::filesystem::path SourcePath(const std::filesystem::path& root, std::string relative,
                                 const std::string& where)
{
    // A JSON string can carry a NUL, but file system calls stop at it, so the path opened would be
    // shorter than the path checked here.
    if (relative.find('\0') != std::string::npos)
        Fail(where + ": the source holds a NUL character");
    // Must happen before the path is split: where a backslash is an ordinary character, "..\x"
    // would be a single component and pass the ".." test below.
    std::replace(relative.begin(), relative.end(), '\\', '/'); // manifests written on Windows
    const std::filesystem::path path(relative);
    if (relative.empty() || path.is_absolute())
        Fail(where + ": the source \"" + relative + "\" must be a path relative to the source tree");
    // Compares whole components, so "a..b/c" is accepted, while "a/../b" is refused even though it
    // would end up inside the tree.
    for (const auto& part : path)
        if (part == "..")
            Fail(where + ": the source \"" + relative + "\" leaves the source tree");
    return root / path;
}

// A source must be a regular file that lies in the source tree once every symbolic link on its
// way is resolved. A checkout may link within itself, but a link out of it would pack files of
// the machine that runs the packer (a signing key, say) into a store that ships.
// The folders on the way are resolved once each (a store has many files a folder): a source
// that is no link itself lies where its resolved folder says.
class SourceTreeCheck
{
public:
    explicit SourceTreeCheck(const std::filesystem::path& sourceRoot)
    {
        std::error_code error;
        m_CanonicalRoot = std::filesystem::canonical(sourceRoot, error);
        if (error)
            m_CanonicalRoot.clear(); // the tree itself cannot be resolved: every source is missing
    }

    void Check(const Resource& resource)
    {
        const auto where = [&]
        { return "the source file " + resource.Source.string() + " of \"" + resource.Path + "\""; };
        std::error_code error;
        const auto [resolved, status] = Resolve(resource.Source, error);
        if (error || m_CanonicalRoot.empty())
            Fail(where() + " is missing");
        const std::filesystem::path inside = resolved.lexically_relative(m_CanonicalRoot);
        if (inside.empty() || *inside.begin() == "..")
            Fail(where() + " leaves the source tree through a symbolic link (to " + resolved.string() + ")");
        if (!std::filesystem::is_regular_file(status))
            Fail(where() + " is not a regular file");
    }

private:
    std::pair<std::filesystem::path, std::filesystem::file_status>
    Resolve(const std::filesystem::path& source, std::error_code& error)
    {
        const std::filesystem::path name = source.filename();
        if (!name.empty() && name != "." && name != "..")
        {
            const std::filesystem::file_status own = std::filesystem::symlink_status(source, error);
            if (error)
                return {};
            if (!std::filesystem::is_symlink(own))
            {
                auto folder = m_Folders.find(source.parent_path());
                if (folder == m_Folders.end())
                    folder = m_Folders.emplace(source.parent_path(), Canonical(source.parent_path())).first;
                if (!folder->second)
                {
                    error = std::make_error_code(std::errc::no_such_file_or_directory);
                    return {};
                }
                return {*folder->second / name, own};
            }
        }
        std::filesystem::path resolved = std::filesystem::canonical(source, error);
        if (error)
            return {};
        std::error_code ignored; // a file that went since: not a regular file
        return {resolved, std::filesystem::status(resolved, ignored)};
    }

    static std::optional<std::filesystem::path> Canonical(const std::filesystem::path& folder)
    {
        std::error_code error;
        std::filesystem::path resolved = std::filesystem::canonical(folder, error);
        if (error)
            return std::nullopt;
        return resolved;
    }

    std::filesystem::path m_CanonicalRoot;
    std::map<std::filesystem::path, std::optional<std::filesystem::path>> m_Folders;
};

ResourceKind ParseKind(const std::string& kind, const std::string& where)
{
    if (kind == "data")
        return ResourceKind::Data;
    if (kind == "code")
        return ResourceKind::Code;
    // Both words give the same kind. What tells them apart later is AssetType, which ParseManifest
    // sets only for "asset".
    if (kind == "bundle" || kind == "asset")
        return ResourceKind::Bundle;
    Fail(where + ": unknown kind \"" + kind + "\" (use data, code, bundle or asset)");
}

using Platform::BundleFormat::AssetType;

AssetType ParseAssetType(const std::string& type, const std::string& where)
{
    static const std::map<std::string, AssetType, std::less<>> kTypes{{"template", AssetType::ObjectTemplate},
                                                                      {"scene", AssetType::Scene},
                                                                      {"texture", AssetType::Texture},
                                                                      {"text", AssetType::Text},
                                                                      {"binary", AssetType::Binary}};
    // The lookup is exact, so "Texture" with a capital letter is refused.
    const auto found = kTypes.find(type);
    if (found == kTypes.end())
        Fail(where + ": unknown AssetType \"" + type + "\" (use template, scene, texture, text or binary)");
    return found->second;
}

// The asset type a source file's name stands for: "*.prefab.json" templates, "*.scene.json"
// scenes, PNG textures, the usual text formats as text, anything else as binary.
AssetType AssetTypeOfSource(const std::filesystem::path& source)
{
    // The loader form is in lower case, so "Icon.PNG" is recognised as a texture. The two double
    // suffixes have to be tested before the extension: "door.prefab.json" has the extension
    // ".json" and would otherwise become a text asset.
    const std::string name = ResourcePath::LoaderForm(source.filename().string());
    if (name.ends_with(".prefab.json"))
        return AssetType::ObjectTemplate;
    if (name.ends_with(".scene.json"))
        return AssetType::Scene;
    const std::string extension = std::filesystem::path(name).extension().string();
    if (extension == ".png")
        return AssetType::Texture;
    static const std::set<std::string, std::less<>> kTextExtensions{
        ".txt", ".json", ".csv", ".tsv", ".xml", ".yaml", ".yml", ".md", ".ini", ".lua", ".html"};
    return kTextExtensions.contains(extension) ? AssetType::Text : AssetType::Binary;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path)
{
    // Read at its size: a text grown as it is read would take up to twice its size, which a
    // manifest of a million resources holds while it is parsed.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::streamoff size = in.seekg(0, std::ios::end) ? std::streamoff(in.tellg()) : -1;
    if (size < 0) // a pipe: read as it comes
    {
        in.clear();
        std::string text(std::istreambuf_iterator<char>(in), {});
        if (in.bad())
            return std::nullopt;
        return text;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(text.data(), size))
        return std::nullopt;
    return text;
}

// The asset paths a template or scene source names, each once, in order of first mention.
std::vector<std::string> SourceReferences(const Resource& resource)
{
    const auto text = ReadWholeFile(resource.Source);
    if (!text)
        Fail("cannot read the source file " + resource.Source.string());
    try
    {
        // AssetType must hold Scene or ObjectTemplate, as the caller checks; any value other than
        // Scene would be parsed as a template.
        return *resource.AssetType == AssetType::Scene
                   ? Platform::TemplateJson::ParseScene(*text).References
                   : Platform::TemplateJson::ParseTemplate(*text).References;
    }
    catch (const std::exception& error)
    {
        Fail("the source file " + resource.Source.string() + " of \"" + resource.Path + "\" is no " +
             (*resource.AssetType == AssetType::Scene ? "scene" : "template") + ": " + error.what());
    }
}

// The loaders name the asset inside a bundle by the file name of its path without extension,
// and scene paths by a ".scene" extension; a path that gives neither could never be loaded.
void CheckAssetPath(const Resource& resource, const std::string& where)
{
    // For example, "ui/.png" has the file name ".png", and nothing is left of it once the
    // extension is cut.
    if (BundleAssetName(resource).empty())
        Fail(where + ": the path \"" + resource.Path +
             "\" gives no asset name (the asset is named by the file name without extension)");
    // Tests the normalised key, so a path written as "Main.Scene" passes.
    if (*resource.AssetType == AssetType::Scene && !resource.Key.ends_with(".scene"))
        Fail(where + ": the scene path \"" + resource.Path +
             "\" must end with \".scene\" (scenes are loaded by paths with that extension)");
}

// The resources of a manifest as they are read, and an index of them in the order of their
// normalised paths. Each record is held once: the index holds positions, not copies of the paths.
class ResourceTable
{
public:
    explicit ResourceTable(std::size_t expected) : m_Index(ByKey{&m_Records}) { m_Records.reserve(expected); }

    /// Adds `resource` unless its key is taken; whether it was added.
    bool Add(Resource resource)
    {
        m_Records.push_back(std::move(resource));
        if (m_Index.insert(m_Records.size() - 1).second)
            return true;
        m_Records.pop_back();
        return false;
    }
    Resource* Find(std::string_view key)
    {
        const auto found = m_Index.find(key);
        return found == m_Index.end() ? nullptr : &m_Records[*found];
    }
    std::size_t PositionOf(const Resource& resource) const { return &resource - m_Records.data(); }
    Resource& At(std::size_t position) { return m_Records[position]; }
    std::size_t Size() const noexcept { return m_Records.size(); }
    /// Positions in the order of the normalised paths.
    const auto& InKeyOrder() const noexcept { return m_Index; }

    /// The records in the order of their hashes; the table is empty afterwards.
    std::vector<Resource> TakeInHashOrder()
    {
        m_Index.clear();
        std::sort(m_Records.begin(), m_Records.end(),
                  [](const Resource& a, const Resource& b) { return a.Hash < b.Hash; });
        return std::move(m_Records);
    }

private:
    struct ByKey
    {
        using is_transparent = void;
        const std::vector<Resource>* Records;
        std::string_view KeyOf(std::size_t position) const { return (*Records)[position].Key; }
        bool operator()(std::size_t a, std::size_t b) const { return KeyOf(a) < KeyOf(b); }
        bool operator()(std::size_t a, std::string_view b) const { return KeyOf(a) < b; }
        bool operator()(std::string_view a, std::size_t b) const { return a < KeyOf(b); }
    };
    std::vector<Resource> m_Records;
    std::set<std::size_t, ByKey> m_Index;
};

// The first two resources, in the order of their normalised paths, whose hashes are equal: the
// earlier one, and the one whose hash was seen before. Found by sorting the hashes, so that the
// check needs eight bytes a resource for a moment rather than a map beside the table.
std::optional<std::pair<std::size_t, std::size_t>> FirstCollision(ResourceTable& table)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> hashes; // hash, rank in key order
    hashes.reserve(table.Size());
    std::vector<std::size_t> positions;
    positions.reserve(table.Size());
    for (const std::size_t position : table.InKeyOrder())
    {
        hashes.emplace_back(table.At(position).Hash, static_cast<std::uint32_t>(positions.size()));
        positions.push_back(position);
    }
    std::sort(hashes.begin(), hashes.end());
    std::optional<std::pair<std::uint32_t, std::uint32_t>> first; // earlier rank, later rank
    for (std::size_t i = 1; i < hashes.size(); ++i)
        if (hashes[i].first == hashes[i - 1].first && (!first || hashes[i].second < first->second))
        {
            std::size_t start = i - 1; // the group's earliest member
            while (start > 0 && hashes[start - 1].first == hashes[i].first)
                --start;
            first = std::pair{hashes[start].second, hashes[i].second};
        }
    if (!first)
        return std::nullopt;
    return std::pair{positions[first->first], positions[first->second]};
}

// A bundle loader waits for its dependencies before it finishes, so a bundle that depends on
// itself, directly or through others, would never load. Depth-first search over the
// dependencies (every one of which is known to name a bundle of the manifest), with its own
// stack so that a long chain cannot exhaust the thread's.
void CheckNoDependencyCycle(ResourceTable& table)
{
    enum class Mark : std::uint8_t
    {
        Unvisited,
        OnPath,
        Done
    };
    struct Visit
    {
        std::size_t Position;
        std::size_t NextDependency;
    };
    std::vector<Mark> marks(table.Size(), Mark::Unvisited);
    for (const std::size_t start : table.InKeyOrder())
    {
        if (marks[start] != Mark::Unvisited)
            continue;
        std::vector<Visit> path{{start, 0}};
        marks[start] = Mark::OnPath;
        while (!path.empty())
        {
            Visit& top = path.back();
            const auto& dependencies = table.At(top.Position).Dependencies;
            if (top.NextDependency == dependencies.size())
            {
                marks[top.Position] = Mark::Done;
                path.pop_back();
                continue;
            }
            const Resource& next = *table.Find(ResourcePath::LoaderForm(dependencies[top.NextDependency++]));
            const std::size_t nextPosition = table.PositionOf(next);
            Mark& mark = marks[nextPosition];
            if (mark == Mark::OnPath)
            {
                std::string cycle;
                auto at = std::find_if(path.begin(), path.end(),
                                       [&](const Visit& v) { return v.Position == nextPosition; });
                for (; at != path.end(); ++at)
                    cycle += "\"" + table.At(at->Position).Path + "\" -> ";
                Fail("the dependencies form a cycle: " + cycle + "\"" + next.Path + "\"");
            }
            if (mark == Mark::Unvisited)
            {
                mark = Mark::OnPath;
                path.push_back({nextPosition, 0});
            }
        }
    }
}
} // namespace

std::string BundleAssetName(const Resource& resource)
{
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole key is the file
    // name. The key "ui/door.v2.png" gives "door.v2.png" here and "door.v2" below, as only the
    // last extension is cut; a name without a dot is kept whole.
    const std::string_view fileName = std::string_view(resource.Key).substr(resource.Key.rfind('/') + 1);
    return std::string(fileName.substr(0, fileName.rfind('.')));
}

namespace
{
// A resource of the manifest's Resources, read from its JSON object and added to `byKey`.
void ReadResource(const JsonValue& item, std::size_t index, ResourceTable& byKey,
                  const std::filesystem::path& sourceRoot)
{
    const std::string where = "Resources[" + std::to_string(index) + "]";
    if (!item.is_object())
        Fail(where + " must be an object");
    CheckFields(item, kResourceFields, where);
    if (!item.contains("Path"))
        Fail(where + ": Path is missing");
    Resource resource;
    resource.Path = RequireString(item["Path"], where + ".Path");
    if (resource.Path.empty())
        Fail(where + ": Path is empty");
    resource.Key = ResourcePath::LoaderForm(resource.Path);
    if (resource.Key == kFileListKey)
        Fail(where + ": \"filelist.json\" is the name of the file list itself");
    resource.Source = SourcePath(
        sourceRoot,
        item.contains("Source") ? RequireString(item["Source"], where + ".Source") : resource.Path, where);
    const std::string kind = item.contains("Kind") ? RequireString(item["Kind"], where + ".Kind") : "data";
    resource.Kind = ParseKind(kind, where);
    if (kind == "asset")
    {
        resource.AssetType =
            item.contains("AssetType")
                ? ParseAssetType(RequireString(item["AssetType"], where + ".AssetType"), where)
                : AssetTypeOfSource(resource.Source);
        CheckAssetPath(resource, where);
    }
    else if (item.contains("AssetType"))
        Fail(where + ": AssetType is given only with the kind \"asset\"");
    if (item.contains("Dependencies"))
    {
        if (!item["Dependencies"].is_array())
            Fail(where + ".Dependencies must be an array of bundle paths");
        for (const auto& dependency : item["Dependencies"])
        {
            std::string text = RequireString(dependency, "an entry of " + where + ".Dependencies");
            if (text.empty())
                Fail(where + ": an empty dependency");
            resource.Dependencies.push_back(std::move(text));
        }
    }
    const std::string key = resource.Key;
    if (!byKey.Add(std::move(resource)))
        Fail(where + ": the path \"" + key +
             "\" is listed twice (paths are compared in lower case with / separators)");
}

// How many times `word` occurs in `text`: every resource names its "Path", so this is as many
// records as the manifest may hold (or a few more), known before it is read.
std::size_t Occurrences(std::string_view text, std::string_view word)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string_view::npos;
         at = text.find(word, at + word.size()))
        ++count;
    return count;
}

Manifest ReadManifest(std::string_view text, const std::string& name,
                      const std::filesystem::path& sourceRoot);
} // namespace

Manifest LoadManifest(const std::filesystem::path& manifestPath, const std::filesystem::path& sourceRoot)
{
    std::error_code error;
    if (std::filesystem::is_directory(manifestPath, error))
        Fail("the manifest " + manifestPath.string() + " is a directory, not a file");
    const auto text = ReadWholeFile(manifestPath);
    if (!text)
        Fail("cannot open the manifest " + manifestPath.string());
    return ReadManifest(*text, manifestPath.string(), sourceRoot);
}

Manifest ParseManifest(std::string_view json, const std::string& name,
                       const std::filesystem::path& sourceRoot)
{
    return ReadManifest(json, name, sourceRoot);
}

namespace
{
Manifest ReadManifest(std::string_view text, const std::string& name, const std::filesystem::path& sourceRoot)
{
    // The resources are read one at a time as the parser comes to them, so that the parse tree
    // never holds more than one. What one of them is refused for is raised only after the
    // checks of the whole text and of the fields around it, as a reading of the whole tree
    // first would find them.
    ResourceTable byKey(Occurrences(text, "\"Path\"") + 256);
    std::exception_ptr refused;
    JsonValue root;
    try
    {
        root = Platform::StrictJson::Parse(text, "Resources",
                                           [&](JsonValue&& item, std::size_t index)
                                           {
                                               if (refused)
                                                   return;
                                               try
                                               {
                                                   ReadResource(item, index, byKey, sourceRoot);
                                               }
                                               catch (...)
                                               {
                                                   refused = std::current_exception();
                                               }
                                           });
    }
    catch (const Platform::FormatError& error)
    {
        Fail(name + ": " + error.what());
    }
    catch (const std::exception& error)
    {
        Fail(name + " is not valid JSON: " + error.what());
    }
    if (!root.is_object())
        Fail(name + " must hold one JSON object");
    CheckFields(root, kTopFields, "the manifest");

    Manifest manifest;
    if (root.contains("PackageVersion") && !root["PackageVersion"].is_null())
    {
        std::string version = RequireString(root["PackageVersion"], "PackageVersion");
        if (!version.empty())
            manifest.PackageVersion = std::move(version);
    }
    if (!root.contains("ResourceVersion") || !root["ResourceVersion"].is_number_integer())
        Fail("ResourceVersion must be given as an integer");
    // Values above 2^63 only fit the unsigned form; read as signed they would wrap.
    const JsonValue& version = root["ResourceVersion"];
    if (version.is_number_unsigned()
            ? version.get<std::uint64_t>() > INT32_MAX
            : version.get<std::int64_t>() < INT32_MIN || version.get<std::int64_t>() > INT32_MAX)
        Fail("ResourceVersion " + version.dump() + " does not fit in a signed 32-bit integer");
    manifest.ResourceVersion = static_cast<std::int32_t>(version.get<std::int64_t>());
    manifest.AOTMetaAssemblyNames = CodeList(root, "AOTMetaAssemblyNames");
    manifest.HotDllList = CodeList(root, "HotDllList");

    if (root.contains("Resources") && !root["Resources"].is_array())
        Fail("Resources must be an array");
    if (refused)
        std::rethrow_exception(refused);
    root = nullptr;

    // Code files named only in the two lists are taken from the source tree under their own path.
    for (const auto* list : {&manifest.AOTMetaAssemblyNames, &manifest.HotDllList})
    {
        if (!list->has_value())
            continue;
        std::set<std::string> listed;
        for (const auto& name : **list)
        {
            const std::string key = ResourcePath::LoaderForm(*name);
            if (key == kFileListKey)
                Fail("the code file \"" + *name +
                     "\": \"filelist.json\" is the name of the file list itself");
            if (!listed.insert(key).second)
                Fail("the code file \"" + *name +
                     "\" is listed twice (names are compared in lower case with / separators)");
            const Resource* found = byKey.Find(key);
            if (!found)
            {
                Resource resource;
                resource.Path = *name;
                resource.Key = key;
                resource.Source = SourcePath(sourceRoot, *name, "the code file \"" + *name + "\"");
                resource.Kind = ResourceKind::Code;
                byKey.Add(std::move(resource));
            }
            else if (found->Kind != ResourceKind::Code)
                Fail("\"" + *name + "\" is loaded as code but listed in Resources with another kind");
        }
    }

    SourceTreeCheck sourceTree(sourceRoot);
    for (const std::size_t position : byKey.InKeyOrder())
        byKey.At(position).Hash = StringHash::ComputeUnsigned(byKey.At(position).Key);
    const auto collision = FirstCollision(byKey);
    for (const std::size_t position : byKey.InKeyOrder())
    {
        Resource& resource = byKey.At(position);
        if (collision && collision->second == position)
            Fail("the paths \"" + byKey.At(collision->first).Path + "\" and \"" + resource.Path +
                 "\" have the same hash " + std::to_string(resource.Hash) +
                 ", the key of both in the file list, which holds one entry a key: rename one of "
                 "the two (a resource without Source is read under its path: rename its file with it)");
        sourceTree.Check(resource);
        std::error_code error;
        const auto isBundle = [&](const std::string& path)
        {
            const Resource* target = byKey.Find(ResourcePath::LoaderForm(path));
            return target && target->Kind == ResourceKind::Bundle;
        };
        for (const auto& dependency : resource.Dependencies)
            if (!isBundle(dependency))
                Fail("\"" + resource.Path + "\" depends on \"" + dependency +
                     "\", which is no bundle of the manifest");
        if (resource.AssetType == AssetType::ObjectTemplate || resource.AssetType == AssetType::Scene)
        {
            // What the source refers to comes first, then what the manifest adds.
            std::vector<std::string> dependencies;
            std::set<std::string> seen;
            for (auto& reference : SourceReferences(resource))
            {
                if (!isBundle(reference))
                    Fail("\"" + resource.Path + "\" refers to the asset \"" + reference +
                         "\", which is no asset or bundle of the manifest");
                if (seen.insert(ResourcePath::LoaderForm(reference)).second)
                    dependencies.push_back(std::move(reference));
            }
            for (auto& dependency : resource.Dependencies)
                if (seen.insert(ResourcePath::LoaderForm(dependency)).second)
                    dependencies.push_back(std::move(dependency));
            resource.Dependencies = std::move(dependencies);
        }
        if (resource.Kind == ResourceKind::Code && std::filesystem::file_size(resource.Source, error) == 0)
            Fail("the code file " + resource.Source.string() +
                 " is empty; an empty encoded file cannot be read back");
    }
    CheckNoDependencyCycle(byKey);
    manifest.Resources = byKey.TakeInHashOrder();
    return manifest;
}
} // namespace
} // namespace Pack
