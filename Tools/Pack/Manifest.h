// The packer's manifest: what goes into a store and how (doc/PackManifest.md).
#pragma once

#include "Platform/Types.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace Pack
{
/// A manifest or source-tree problem; the message says what and where.
class ManifestError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum class ResourceKind
{
    Data,   ///< stored as it is
    Code,   ///< encoded file of version 438 with the hot-code scrambler
    Bundle, ///< scrambled with the bundle scrambler
};

struct Resource
{
    std::string Path;             ///< the resource path as the manifest writes it
    std::string Key;              ///< the normalised path that is hashed (lower case, "/")
    std::uint32_t Hash = 0;       ///< the file-list key
    std::filesystem::path Source; ///< the source file
    ResourceKind Kind = ResourceKind::Data;
    std::vector<std::string> Dependencies; ///< bundle paths as the manifest writes them
};

struct Manifest
{
    Platform::OptionalString PackageVersion;
    std::int32_t ResourceVersion = 0;
    Platform::OptionalVector<Platform::OptionalString> AOTMetaAssemblyNames;
    Platform::OptionalVector<Platform::OptionalString> HotDllList;
    std::vector<Resource> Resources; ///< in ascending key order
};

/// Reads and checks the manifest at `manifestPath` against the source tree `sourceRoot`.
/// Raises ManifestError for any fault: bad JSON, unknown fields or kinds, paths that leave
/// the source tree, missing source files, two resources with one key, dependencies that
/// name no bundle of the manifest, dependency cycles, empty code files, code files named
/// "filelist.json" or listed twice in one list, and sources holding a NUL character.
Manifest LoadManifest(const std::filesystem::path& manifestPath, const std::filesystem::path& sourceRoot);
/// The same for the manifest text `json`; `name` names it in messages.
Manifest ParseManifest(std::string_view json, const std::string& name,
                       const std::filesystem::path& sourceRoot);
} // namespace Pack
