// Calls into the resident library and the Platform library from outside the project.
#include "AppBridge/AppBridge.h"
#include "Platform/App/Application.h"
#include "Utils/CRCUtils.h"

#include <cstdio>
#include <string_view>

// The include path holds the project's headers only, not its repository root.
#if __has_include("Tools/Host/HostOptions.h") || __has_include("tests/Support/TestSupport.h")
#error "the repository root is on the include path"
#endif
#if __has_include("Support/TestSupport.h")
#error "the tests are on the include path"
#endif

int main()
{
    // The CRC-32 check value of "123456789".
    const auto crc = CRCUtils::GetCRC32(std::string_view("123456789"));
    const std::string_view platform = Platform::ToString(Platform::RuntimePlatform::Android);
    const bool rootsUnset = !AppBridge::ResourceInAppPath() && !AppBridge::IsUsePersistentPath();
    std::printf("crc %08x, platform %.*s, roots unset %d\n", static_cast<unsigned>(crc),
                static_cast<int>(platform.size()), platform.data(), rootsUnset);
    return crc == 0xCBF43926u && platform == "Android" && rootsUnset ? 0 : 1;
}
