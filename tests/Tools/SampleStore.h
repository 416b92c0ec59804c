// The sample store the build packs (build/<preset>/sample): where it is, its key, and its hot
// code loaded into the test process as the host's start sequence would load it.
#pragma once

#include "Support/TestSupport.h"
#include "appbridge/Platform/HotUpdate/CodeSigning.h"
#include "appbridge/Platform/HotUpdate/HotCodeRuntime.h"
#include "appbridge/Platform/Settings/ScramblerSeeds.h"
#include "appbridge/Platform/Settings/TrustedCodeKeys.h"
#include "appbridge/Platform/Text/LowerCase.h"
#include "appbridge/Utils/EncryptionUtils.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/MathUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace SampleStore
{
inline const std::filesystem::path kRoot = std::filesystem::path(APPBRIDGE_BINARY_DIR) / "sample";
inline const std::filesystem::path kStore = kRoot / "StreamingAssets";
inline const std::filesystem::path kPublicKey = kRoot / "keys/trusted.pub.pem";
inline const std::filesystem::path kPrivateKey = kRoot / "keys/signing.key.pem";
inline constexpr const char* kModulePath = "Code/SampleGame.bytes";

/// The envelope of a stored code file: the encoded file decoded with the hot-code scrambler.
inline Platform::Bytes StoredCodeImage(const std::string& path)
{
    const EncryptionUtils::XOR scrambler(Platform::ScramblerSeeds::kHotCodeSeed);
    std::int32_t range = MathUtils::MakeInt32(438, 438);
    const auto bytes = FileUtils::ReadDecodeFileBytes(
        TestSupport::ReadBytes(kStore / "files" /
                               StringHash::HashedFileName(Platform::Text::ToLowerInvariant(path))),
        range, &scrambler);
    EXPECT_TRUE(bytes.has_value()) << path;
    return bytes.value_or(Platform::Bytes{});
}

/// Loads the sample's hot module into this process (once), trusting the sample's key for the
/// load only, so that its component types can be created by name.
inline void LoadSampleCode()
{
    static const bool loaded = []
    {
        Platform::TrustedCodeKeys::SetKeys(
            {Platform::CodeSigning::PublicKeyFromPem(TestSupport::ReadText(kPublicKey))});
        Platform::HotCodeRuntime::LoadAssembly(StoredCodeImage(kModulePath));
        Platform::TrustedCodeKeys::ResetToDefaults();
        return true;
    }();
    (void)loaded;
}
} // namespace SampleStore
