#include "PackagedAssetRoot.h"

#include "Platform/Errors.h"

#include <dlfcn.h>

#include <cstdint>

void SetPackagedAssetRoot(const std::string& libraryDirectory, const std::string& root)
{
    // Loaded by full path: the resident layer's own lookup by name then finds this copy.
    const std::string library = libraryDirectory + "/libAndroidBridge.so";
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
