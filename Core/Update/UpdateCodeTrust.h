// Which keys may sign the hot code a start loads, once a root of trust is configured: code
// that an update brought (found in the update copy, "files/") must be signed by a key that the
// keys document in force trusts for code; the package's own code by one of the code keys built
// into the app (Platform::TrustedCodeKeys as the host set them). So a key the keys document
// dropped signs no code that runs, and the package still starts whatever was revoked.
// While an object lives, the hot-update runtime also trusts the keys document's code keys
// (it checks every image against Platform::TrustedCodeKeys); the check here comes first and
// decides by where the image came from. Without a root it changes nothing.
// Main thread: made and used by the start sequence's hot-code stage.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Settings/TrustedCodeKeys.h"
#include "appbridge/Platform/Types.h"

#include <optional>
#include <string_view>
#include <vector>

class APPBRIDGE_API UpdateCodeTrust
{
public:
    UpdateCodeTrust();
    /// Puts the code keys back as they were.
    ~UpdateCodeTrust();
    UpdateCodeTrust(const UpdateCodeTrust&) = delete;
    UpdateCodeTrust& operator=(const UpdateCodeTrust&) = delete;

    /// Raises CodeSignatureError when the decoded code image `image`, loaded from the resource
    /// path `path`, is signed by a key not trusted for code of its origin. Missing bytes, a
    /// malformed envelope or an unsigned one are left to the runtime, which refuses them (or
    /// lets an unsigned one through while the development switch is on).
    void Check(const Platform::OptionalBytes& image, std::string_view path) const;

private:
    std::optional<std::vector<Platform::TrustedCodeKeys::PublicKey>> m_BuiltIn; // set while configured
    std::vector<Platform::TrustedCodeKeys::PublicKey> m_FromUpdate;
};
