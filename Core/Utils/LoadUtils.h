// The loading front of the resident layer. This part holds the naming rule of the resource
// store and the asset file list: which list is in force (package or downloaded update), and
// the lookups by key that the loaders and the hot code make in it.
// Thread-safe: the list is published once by LoadAssetFileList (on a worker thread) and only
// read afterwards, from any thread.
#pragma once

#include "AppBridgeExport.h"

#include <cstdint>
#include <string_view>

class APPBRIDGE_API LoadUtils
{
public:
    LoadUtils() = delete;

    // ---- Naming rule of the store ------------------------------------------------------------

    /// The store names every file by the hash of its path.
    static constexpr bool UseHashName = true;
    /// The extension of every stored file.
    static constexpr std::string_view AssetBundleExt = ".tt";
};
