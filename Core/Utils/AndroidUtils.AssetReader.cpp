// The packaged-asset reader: a thin front for the three entry points of the native library
// "AndroidBridge", each bound by name on its first call and reused afterwards.

#include "appbridge/Utils/AndroidUtils.h"

#include "appbridge/Platform/Errors.h"

#include <cstdint>
#include <dlfcn.h>
#include <string>

namespace
{
constexpr const char* kLibraryFile = "libAndroidBridge.so";

// The library is looked up the usual way first, then beside the resident library itself, so
// that a host run from anywhere finds the copy built or installed next to libappbridge.
void* OpenLibrary()
{
    if (void* handle = ::dlopen(kLibraryFile, RTLD_NOW | RTLD_LOCAL))
        return handle;
    std::string failure = ::dlerror();
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&OpenLibrary), &self) != 0 && self.dli_fname != nullptr)
    {
        std::string beside = self.dli_fname;
        const auto slash = beside.rfind('/');
        beside = (slash == std::string::npos ? std::string() : beside.substr(0, slash + 1)) + kLibraryFile;
        if (void* handle = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL))
            return handle;
    }
    throw Platform::InvalidOperationError("Unable to load the native library \"AndroidBridge\": " + failure);
}

void* Library()
{
    // A failed load throws out of the initialiser, so the next call tries again.
    static void* const handle = OpenLibrary();
    return handle;
}

template <class Function> Function Bind(const char* name)
{
    void* symbol = ::dlsym(Library(), name);
    if (symbol == nullptr)
        throw Platform::InvalidOperationError(std::string("Unable to find the entry point \"") + name +
                                              "\" in the native library \"AndroidBridge\"");
    return reinterpret_cast<Function>(symbol);
}

// The native side takes a NUL-terminated copy that lives for the call; a null view stays null.
struct NativePath
{
    explicit NativePath(std::string_view path) : m_IsNull(path.data() == nullptr), m_Text(path) {}
    const char* Get() const { return m_IsNull ? nullptr : m_Text.c_str(); }

private:
    bool m_IsNull;
    std::string m_Text;
};

using FileIsExistFunction = std::int32_t (*)(const char*);
using GetFileLengthFunction = std::uint64_t (*)(const char*);
using ReadFunction = std::int32_t (*)(const char*, std::uint8_t*, std::uint64_t);
} // namespace

bool AndroidUtils::AndroidAsset_FileIsExist(std::string_view path)
{
    static const auto function = Bind<FileIsExistFunction>("AndroidAsset_FileIsExist");
    const NativePath native(path);
    return function(native.Get()) != 0;
}

std::uint64_t AndroidUtils::AndroidAsset_GetFileLength(std::string_view path)
{
    static const auto function = Bind<GetFileLengthFunction>("AndroidAsset_GetFileLength");
    const NativePath native(path);
    return function(native.Get());
}

bool AndroidUtils::AndroidAsset_Read(std::string_view path, Platform::MutableByteView outData,
                                     std::uint64_t length)
{
    static const auto function = Bind<ReadFunction>("AndroidAsset_Read");
    // The native side writes `length` bytes wherever it is pointed; a view shorter than that
    // would let it write past the caller's array.
    if (length > outData.size())
        throw Platform::ArgumentOutOfRangeError("AndroidUtils.AndroidAsset_Read: length " +
                                                std::to_string(length) + " exceeds the array of " +
                                                std::to_string(outData.size()) + " bytes");
    const NativePath native(path);
    return function(native.Get(), outData.data(), length) != 0;
}
