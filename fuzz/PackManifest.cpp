// Any text given to the packer as a manifest is either refused with a ManifestError (the one
// documented failure; no other exception, no crash) or accepted as a manifest that the store
// writer can rely on: resources in ascending key order, each key the loader form of its path
// and its hash that key's, no two keys or hashes alike, "filelist.json" never among them,
// every dependency a bundle of the manifest with no cycle, every code name a code resource,
// and every source a regular file inside the source tree, reached without leaving it (the
// tree holds links out of it). A text with a key twice in one of its objects is refused.
#include "Common/ResourcePath.h"
#include "JsonDuplicateKeys.h"
#include "Manifest.h"
#include "appbridge/Utils/StringHash.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

[[noreturn]] void Broken(const char* property)
{
    std::fprintf(stderr, "accepted manifest breaks: %s\n", property);
    std::abort();
}

fs::path OutsideTree()
{
    return fs::temp_directory_path() / ("fuzz-pack-outside-" + std::to_string(::getpid()));
}

// A small source tree the manifests can name: a few files, one empty, one in a folder, and
// links: to a file and to a folder outside the tree (a source reached through either leaves
// it), and one to a file of the tree.
fs::path MakeSourceTree()
{
    const fs::path root = fs::temp_directory_path() / ("fuzz-pack-manifest-" + std::to_string(::getpid()));
    fs::create_directories(root / "dir");
    for (const char* name : {"a", "b.bundle", "dir/c.dll", "Game.dll.bytes"})
        std::ofstream(root / name) << "contents of " << name;
    std::ofstream(root / "empty");
    fs::create_directories(OutsideTree());
    std::ofstream(OutsideTree() / "key.pem") << "a file of the build machine";
    const fs::path outside = fs::path("..") / OutsideTree().filename();
    fs::create_symlink(outside / "key.pem", root / "icon.txt");
    fs::create_directory_symlink(outside, root / "linked");
    fs::create_symlink("a", root / "alias");
    return root;
}

const fs::path& SourceTree()
{
    static const fs::path root = MakeSourceTree();
    static const bool removedAtExit = std::atexit(
                                          []
                                          {
                                              std::error_code ignored;
                                              fs::remove_all(SourceTree(), ignored);
                                              fs::remove_all(OutsideTree(), ignored);
                                          }) == 0;
    (void)removedAtExit;
    return root;
}

void CheckAccepted(const Pack::Manifest& manifest)
{
    std::map<std::string, const Pack::Resource*> byKey;
    std::uint32_t previous = 0;
    for (const auto& resource : manifest.Resources)
    {
        if (!byKey.empty() && resource.Hash <= previous)
            Broken("resources in strictly ascending key order");
        previous = resource.Hash;
        if (resource.Key != ResourcePath::LoaderForm(resource.Path) ||
            resource.Hash != StringHash::ComputeUnsigned(resource.Key))
            Broken("key and hash of the loader form");
        if (resource.Key == "filelist.json")
            Broken("filelist.json is reserved");
        if (!byKey.emplace(resource.Key, &resource).second)
            Broken("unique keys");
        const auto relative = fs::relative(resource.Source, SourceTree());
        if (!fs::is_regular_file(resource.Source) || relative.empty() || *relative.begin() == "..")
            Broken("sources are regular files inside the source tree");
    }
    for (const auto& resource : manifest.Resources)
        for (const auto& dependency : resource.Dependencies)
        {
            const auto target = byKey.find(ResourcePath::LoaderForm(dependency));
            if (target == byKey.end() || target->second->Kind != Pack::ResourceKind::Bundle)
                Broken("dependencies name bundles of the manifest");
        }
    // No cycle: bundles can be put in an order where each comes after its dependencies.
    std::set<std::string> placed;
    for (bool progress = true; progress;)
    {
        progress = false;
        for (const auto& [key, resource] : byKey)
        {
            if (placed.contains(key))
                continue;
            bool ready = true;
            for (const auto& dependency : resource->Dependencies)
                ready = ready && placed.contains(ResourcePath::LoaderForm(dependency));
            if (ready)
                progress = placed.insert(key).second;
        }
    }
    if (placed.size() != byKey.size())
        Broken("no dependency cycle");
    for (const auto* list : {&manifest.AOTMetaAssemblyNames, &manifest.HotDllList})
        if (*list)
            for (const auto& name : **list)
            {
                const auto code = byKey.find(ResourcePath::LoaderForm(name.value_or("")));
                if (!name || code == byKey.end() || code->second->Kind != Pack::ResourceKind::Code)
                    Broken("code names are code resources");
            }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Pack::Manifest manifest;
    try
    {
        manifest = Pack::ParseManifest(text, "the manifest", SourceTree());
    }
    catch (const Pack::ManifestError&)
    {
        return 0;
    }
    if (FuzzSupport::HasDuplicateKeys(text))
        Broken("no object of the text holds a key twice");
    CheckAccepted(manifest);
    return 0;
}
