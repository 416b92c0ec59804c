// Android services of the resident layer: the packaged-asset reader (a thin front for the
// native library "AndroidBridge"), permissions, the settings panel, screen size and the
// current activity.
// Thread-safe: the packaged-asset operations may be called from any thread at once.
#pragma once

#include "AppBridgeExport.h"

#include "Platform/Types.h"

#include <cstdint>
#include <string_view>

class APPBRIDGE_API AndroidUtils
{
public:
    AndroidUtils() = delete;

    // ---- Packaged-asset reader -------------------------------------------------------------
    // Each operation binds its native entry point by name on first call and reuses it.

    /// Whether the file exists in the package; `path` is relative to the packaged assets.
    static bool AndroidAsset_FileIsExist(std::string_view path);
    /// The file's length in bytes; 0 for a missing or empty file.
    static std::uint64_t AndroidAsset_GetFileLength(std::string_view path);
    /// Reads the first `length` bytes of the file into `outData`; whether the read succeeded.
    static bool AndroidAsset_Read(std::string_view path, Platform::MutableByteView outData, std::uint64_t length);
};
