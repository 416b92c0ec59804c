// The packer's manifest: what goes into a store and how (doc/PackManifest.md).
#pragma once

#include "appbridge/Platform/AssetBundle/BundleFormat.h"
#include "appbridge/Platform/Types.h"

#include <cstdint>
#include <filesystem>
#include <optional>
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
    Bundle, ///< an asset bundle, scrambled with the bundle scrambler
};

/// The path of a source file, kept as its text: a std::filesystem::path also holds each of its
/// parts, which a store of a million files would pay for a million times.
class SourceFilePath
{
public:
    SourceFilePath() = default;
    SourceFilePath(const std::filesystem::path& path) : m_Text(path.string()) {}
    operator std::filesystem::path() const { return m_Text; }
    const std::string& string() const noexcept { return m_Text; }
    std::filesystem::path filename() const { return std::filesystem::path(m_Text).filename(); }

private:
    std::string m_Text;
};

struct Resource
{
    std::string Path;       ///< the resource path as the manifest writes it
    std::string Key;        ///< the normalised path that is hashed (lower case, "/")
    std::uint32_t Hash = 0; ///< the file-list key
    SourceFilePath Source;  ///< the source file
    ResourceKind Kind = ResourceKind::Data;
    /// For a bundle built by the packer (kind "asset"): the type of the one asset it holds,
    /// made from the source. Unset for a bundle whose source is a bundle already.
    std::optional<Platform::BundleFormat::AssetType> AssetType;
    /// Bundle paths: for an asset, those its source refers to (in order of first mention),
    /// then the manifest's own; otherwise the manifest's, as written.
    std::vector<std::string> Dependencies;
};

struct Manifest
{
    Platform::OptionalString PackageVersion;
    std::int32_t ResourceVersion = 0;
    Platform::OptionalVector<Platform::OptionalString> AOTMetaAssemblyNames;
    Platform::OptionalVector<Platform::OptionalString> HotDllList;
    std::vector<Resource> Resources; ///< in ascending key order
};

/// The name the loaders look the asset of a bundle up by: the file name of its normalised
/// path up to the last dot (the whole file name when it has none).
std::string BundleAssetName(const Resource& resource);

/// Reads and checks the manifest at `manifestPath` against the source tree `sourceRoot`.
/// Raises ManifestError for any fault: bad JSON, unknown fields or kinds, paths that leave
/// the source tree (by their text or through a symbolic link), missing source files, sources
/// that are not regular files, two resources with one key, dependencies that
/// name no bundle of the manifest, dependency cycles, empty code files, code files named
/// "filelist.json" or listed twice in one list, sources holding a NUL character, and asset
/// sources that do not parse or refer to assets the manifest does not hold.
Manifest LoadManifest(const std::filesystem::path& manifestPath, const std::filesystem::path& sourceRoot);
/// The same for the manifest text `json`; `name` names it in messages.
Manifest ParseManifest(std::string_view json, const std::string& name,
                       const std::filesystem::path& sourceRoot);
} // namespace Pack
