// Calls into the resident library and the Platform library from outside the project, and
// loads the game's hot module built there.
#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/HotUpdate/CodeSigning.h"
#include "appbridge/Platform/HotUpdate/HotCodeRuntime.h"
#include "appbridge/Platform/Reflection/TypeRegistry.h"
#include "appbridge/Platform/Settings/TrustedCodeKeys.h"
#include "appbridge/Utils/CRCUtils.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string_view>

namespace
{
// The module signed with a key made here, which is then the only one trusted, and loaded: the
// runtime checks the signature and that the interfaces the module recorded are those of the
// resident libraries this program runs with.
bool LoadsTheGameModule()
{
    std::ifstream file(CONSUMER_GAME_MODULE, std::ios::binary);
    const Platform::Bytes bytes(std::istreambuf_iterator<char>(file), {});
    const auto key = Platform::CodeSigning::GenerateKeyPair();
    Platform::TrustedCodeKeys::SetKeys({key.PublicKey});
    Platform::TrustedCodeKeys::SetAllowUnsignedCode(false);
    try
    {
        Platform::HotCodeRuntime::LoadAssembly(Platform::CodeSigning::Sign(
            Platform::CodeImageFormat::ImageKind::HotModule, "ConsumerGame", bytes, key.PrivateKeyPem));
    }
    catch (const std::exception& error)
    {
        std::printf("the game module was refused: %s\n", Platform::FullText(error).c_str());
        return false;
    }
    const bool registered = Platform::TypeRegistry::FindType("ConsumerGame::Root") != nullptr;
    std::printf("game module loaded, its type %s\n", registered ? "registered" : "missing");
    return registered;
}
} // namespace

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
    const bool loaded = LoadsTheGameModule();
    return crc == 0xCBF43926u && platform == "Android" && rootsUnset && loaded ? 0 : 1;
}
