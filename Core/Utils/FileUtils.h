// File helpers of the resident layer: the encoded-file container, resource locations and
// hashed names, and file-system helpers with digests.
// Thread-safe: the operations keep no state of their own beyond the default scrambler,
// which is created once at start and then only read.
#pragma once

#include "AppBridgeExport.h"

#include "Platform/Types.h"

#include <cstdint>
#include <string>
#include <string_view>

class APPBRIDGE_API FileUtils
{
public:
    FileUtils() = delete;

    // ---- Resource locations and hashed names ---------------------------------------------

    /// Where a resource was found.
    enum class ResourcePathType : std::int32_t
    {
        Invalid = 0,    ///< found in no copy
        InApp = 1,      ///< found in the in-app copy (packaged-assets directory)
        Persistent = 2, ///< found in the persistent copy (writable data directory)
    };

    /// "file:///" on Windows (editor or player), otherwise "file://".
    static std::string GetFileProtocol();
    /// `url` is a stored file name. Sets `fullPath` to the persistent root + "files/" + url
    /// and returns whether a file exists there.
    static bool TryGetPersitentResourceUrl(std::string_view url, std::string& fullPath);
    /// Sets `fullPath` to "files/" + url and returns whether that packaged asset exists.
    static bool TryGetInAppResourceUrl(std::string_view url, std::string& fullPath);
    /// Hashes the resource path `url`, looks the stored name up in the update copy and then
    /// the package, and reports where it is and its full path.
    static ResourcePathType GetResourcePathType(std::string_view url, std::string& fullPath);
};
