// The hot-update runtime: loads hot code modules (native shared objects built against the
// resident libraries) from their bytes in memory and keeps them loaded for the life of the
// process, and takes the supplementary metadata images that describe the resident modules.
//
// Every image is a signed envelope (doc/HotCode.md). Before anything else the runtime checks
// its signature against TrustedCodeKeys; then it reads the module record and refuses a module
// whose name is taken or that was built against another build of a resident module (its
// recorded interface digests must equal those of the resident libraries in this process).
// Only then is the module mapped (memfd_create, dlopen) and its entry point called, which
// registers its types with the type registry.
//
// Main thread only (the engine's thread: entry points register types and may touch the scene);
// calls are one at a time, in the order the start sequence hands the files over.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/HotUpdate/HotCodeResult.h"
#include "appbridge/Platform/HotUpdate/ResidentInterface.h"
#include "appbridge/Platform/Settings/TrustedCodeKeys.h"
#include "appbridge/Platform/Types.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform
{
class Assembly;

/// A hot code module the runtime has loaded. Lives as long as the process.
struct LoadedHotModule
{
    std::string Name;
    /// The key that signed it; missing for an unsigned module (development hosts only).
    std::optional<TrustedCodeKeys::PublicKey> Signer;
    /// The module's assembly in the type registry; null if it registered no type.
    const Assembly* ModuleAssembly = nullptr;
};

class APPBRIDGE_PLATFORM_API HotCodeRuntime
{
public:
    HotCodeRuntime() = delete;

    /// The resident modules the app is built of (module names as type discovery gives them).
    /// Default: "appbridge_platform" and "appbridge". Set by the host before start.
    static std::vector<std::string> ResidentModules();
    static void SetResidentModules(std::vector<std::string> names);

    /// The interface digest of the resident module `name` as loaded in this process, or
    /// missing when it is not one of ResidentModules() or not loaded. Computed once per name.
    static std::optional<InterfaceDigest> ResidentDigest(std::string_view name);

    /// Takes the supplementary metadata image of a resident module. Returns OK, or the code of
    /// the refusal (doc/HotCode.md); `detail`, when given, receives a sentence on the refusal.
    /// Missing bytes answer BAD_IMAGE. Raises CodeSignatureError for an image the signature
    /// check refuses.
    static HotCodeResult LoadMetadataForAOTAssembly(const OptionalBytes& image, int mode,
                                                    std::string* detail = nullptr);
    static HotCodeResult LoadMetadataForAOTAssembly(ByteView image, int mode, std::string* detail = nullptr);
    static HotCodeResult LoadMetadataForAOTAssembly(const Bytes& image, int mode,
                                                    std::string* detail = nullptr)
    {
        return LoadMetadataForAOTAssembly(ByteView(image), mode, detail);
    }

    /// Loads a hot code module from its image bytes and calls its entry point. Raises
    /// CodeSignatureError for an image the signature check refuses, and HotCodeError (with
    /// the refusal's code; the message names the module) for missing bytes, a malformed image,
    /// a name already loaded, a module built against another resident interface, an entry
    /// point version this runtime lacks, or a failing load or entry point.
    static const LoadedHotModule& LoadAssembly(const OptionalBytes& image);
    static const LoadedHotModule& LoadAssembly(ByteView image);
    static const LoadedHotModule& LoadAssembly(const Bytes& image) { return LoadAssembly(ByteView(image)); }

    /// Every module loaded so far, in load order.
    static std::vector<const LoadedHotModule*> LoadedModules();
    static const LoadedHotModule* FindModule(std::string_view name);

    /// Names of the resident modules whose metadata image was taken.
    static std::vector<std::string> LoadedMetadata();
    /// Forgets the metadata images taken (loaded modules stay): for tests and tools that run
    /// several start sequences in one process.
    static void ForgetMetadata();
};
} // namespace Platform
