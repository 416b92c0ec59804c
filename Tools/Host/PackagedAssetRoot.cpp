#include "PackagedAssetRoot.h"

#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Platform/Errors.h"

#include <cstdint>
#include <dlfcn.h>
#include <filesystem>

namespace
{
// The directory libappbridge was loaded from: the packaged-asset library lies beside it.
std::string ResidentLibraryDirectory()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&AppBridge::Instance), &info) == 0 || info.dli_fname == nullptr)
        throw Platform::IoError("cannot tell where the resident library was loaded from");
    return std::filesystem::path(info.dli_fname).parent_path().string();
}
} // namespace

void SetPackagedAssetRoot(const std::string& root)
{
    // Loaded by full path: the resident layer's own lookup by name then finds this copy.
    const std::string library = ResidentLibraryDirectory() + "/libAndroidBridge.so";
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle)
        throw Platform::IoError("cannot load " + library + ": " + ::dlerror());
    using SetRoot = std::int32_t (*)(const char*);
    auto setRoot = reinterpret_cast<SetRoot>(::dlsym(handle, "AndroidBridge_SetAssetRoot"));
    if (!setRoot)
        throw Platform::IoError(library + " has no AndroidBridge_SetAssetRoot");
    if (setRoot(root.c_str()) == 0)
        throw Platform::IoError("the packaged-asset library cannot open " + root);
}
